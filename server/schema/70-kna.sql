\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- The fixed link kna to the billing database, made anew with its tables at
-- each install (the billing server's address and account are the install's
-- options). Its user mapping is for PUBLIC, so only the server's owner
-- (tulmina_owner, which nobody logs in as) sees its options. Its tables stand
-- in tulmina_kna, which the program cannot reach; the program reads them
-- through views of the same names in kna, which show them only to a
-- signed-in connection.

-- The billing server, as the link will reach it, answers first.
select pg_temp.require_billing(pg_catalog.concat_ws(' ',
           'host=' || tulmina_loopback.conninfo_value(:'billing_host'),
           'port=' || tulmina_loopback.conninfo_value(:'billing_port'),
           'dbname=' || tulmina_loopback.conninfo_value(:'billing_dbname'),
           'sslmode=' || tulmina_loopback.conninfo_value(:'billing_sslmode'),
           'sslrootcert=' || tulmina_loopback.conninfo_value(nullif(:'billing_sslrootcert', '')),
           'user=' || tulmina_loopback.conninfo_value(:'billing_user'),
           'password=' || tulmina_loopback.conninfo_value(:'billing_password')),
       :'billing_user', :'billing_schema') \g /dev/null

drop server if exists kna cascade;
drop schema if exists kna cascade;
drop schema if exists tulmina_kna cascade;
-- An address lookup reads a block of a thousand subscribers: in one round
-- trip, not in ten of a hundred rows (the links copy the option).
select format('create server kna foreign data wrapper postgres_fdw '
              'options (host %L, port %L, dbname %L, sslmode %L, fetch_size %L%s)',
              :'billing_host', :'billing_port', :'billing_dbname', :'billing_sslmode',
              '2000', case when :'billing_sslrootcert' = '' then ''
                   else format(', sslrootcert %L', :'billing_sslrootcert') end) \gexec
alter server kna owner to tulmina_owner;
create user mapping for public server kna
    options (user :'billing_user', password :'billing_password');
create schema tulmina_kna authorization tulmina_owner;
revoke all on schema tulmina_kna from public;
import foreign schema :"billing_schema"
    limit to (t_town_type, t_town, t_street_type, t_streets_ref, o_houses, t_users)
    from server kna into tulmina_kna;
select format('alter foreign table tulmina_kna.%I owner to tulmina_owner', c.relname)
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
 where n.nspname = 'tulmina_kna' \gexec
-- The subscribers' own columns keep no statistics (see lst_deb_always.phone).
select format('alter foreign table tulmina_kna.t_users alter column %I set statistics 0', a.attname)
  from pg_attribute a
 where a.attrelid = 'tulmina_kna.t_users'::regclass and a.attnum > 0 and not a.attisdropped
   and a.attname not in ('user_id', 'house_id') \gexec
-- Statistics of the link's tables let the planner send an address lookup to
-- the billing server as one joined query; tables imported anew have none.
analyze tulmina_kna.t_town_type, tulmina_kna.t_town, tulmina_kna.t_street_type,
    tulmina_kna.t_streets_ref, tulmina_kna.o_houses, tulmina_kna.t_users;
-- The views' condition holds no column: it is asked when a statement is
-- planned, and again as a one-time filter above the scans, or above the join
-- sent to the billing server, before any row is read, so nothing of a row (a
-- cast that would print it, say) can come before it. A security barrier would add
-- nothing to such a condition and would keep each table's scan apart: the
-- address lookup would read whole tables.
create schema kna authorization tulmina_owner;
select format('create view kna.%1$I as select * from tulmina_kna.%1$I '
              'where tulmina_auth.subscribers_open_at_planning() '
              'and (select tulmina_auth.subscribers_open(current_user))', c.relname),
       format('alter view kna.%I owner to tulmina_owner', c.relname)
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
 where n.nspname = 'tulmina_kna' \gexec
grant usage on schema kna to tulmina_client;
grant select on all tables in schema kna to tulmina_client;
