\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- The reporting side's tables: the settlements with their exchanges, the debt
-- list, and the two snapshot tables. A site whose nightly processes already
-- fill them keeps them as they are, with their owner and indexes; only the
-- grants and the policies below are added, and the policies let every role
-- but the program's through.
create table if not exists public.atstown (
    name         varchar(50),
    town_id      numeric(13),
    id_territory numeric(13),
    name_terr    varchar(50),
    atskod       varchar(10)
);
create table if not exists public.lst_deb_always (
    phone        varchar(16),
    cur_deb      numeric(12, 2),
    user_id      bigint,
    town_id      numeric(13),
    id_territory numeric(13),
    iscorp       char(1),
    date_on      date
);
create table if not exists public.pays_debs_tmp (
    user_id  bigint,
    pay_date date
);
create table if not exists public.pays_debs_tmp_r (
    user_id  bigint,
    pay_date date
);
select format('alter table public.%I owner to tulmina_owner', t)
  from unnest(array['atstown', 'lst_deb_always', 'pays_debs_tmp', 'pays_debs_tmp_r']) t
  join pg_tables p on p.schemaname = 'public' and p.tablename = t
 where p.tableowner in (current_user, :'svc_user') \gexec
revoke all on public.atstown, public.lst_deb_always, public.pays_debs_tmp, public.pays_debs_tmp_r
    from public, :"svc_user";
grant select on public.atstown, public.lst_deb_always to tulmina_client;
grant insert on public.pays_debs_tmp, public.pays_debs_tmp_r to tulmina_client;
-- The debts and phones, the snapshot rows, and the settlements with their
-- exchanges (which tell the number ranges of each settlement; nothing reads
-- them before a sign-in) open only on a signed-in connection. The check is
-- asked when a statement is planned, never per row: a row check would let an
-- index answer whether a row exists (no row, no check, no refusal), and the
-- estimates of a statement planned would tell the data. A plan kept past a
-- sign-out still meets the check as an initial plan of the statement.
select format('alter table public.%I enable row level security', t),
       format('drop policy if exists tulmina_signed_in on public.%I', t),
       format('create policy tulmina_signed_in on public.%I for all to public '
              'using (tulmina_auth.subscribers_open_at_planning() '
              'and (select tulmina_auth.subscribers_open(current_user))) '
              'with check (tulmina_auth.subscribers_open_at_planning() '
              'and (select tulmina_auth.subscribers_open(current_user)))', t)
  from unnest(array['atstown', 'lst_deb_always', 'pays_debs_tmp', 'pays_debs_tmp_r']) t \gexec
-- The planner's statistics of a column can be read back through estimates; the
-- phones keep none.
alter table public.lst_deb_always alter column phone set statistics 0;
delete from pg_statistic s
 using pg_attribute a
 where a.attrelid = 'public.lst_deb_always'::regclass and a.attname = 'phone'
   and s.starelid = a.attrelid and s.staattnum = a.attnum;
