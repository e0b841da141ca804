\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- Per-user links. A link is a foreign server to where kna points, a user
-- mapping for tulmina_links with the operator's billing name and password, and
-- a schema of the link's name holding the one table the sign-in reads, as a
-- view that shows it only to a connection signed in through that link.
create schema if not exists tulmina_link authorization tulmina_owner;
revoke all on schema tulmina_link from public;
grant usage on schema tulmina_link to tulmina_client, tulmina_links;

-- A name a link or a billing user may take: a plain identifier of at most 30
-- characters, in lower case.
create or replace function tulmina_link.plain_name(name text) returns boolean
    language sql immutable parallel safe
    as $$ select name ~ '^[a-z][a-z0-9_$#]{0,29}$' $$;

-- The operators' table through a link, for a connection signed in through it;
-- others are refused before anything is read from the billing server.
create or replace function tulmina_link.operators_of(link_name text)
    returns table (oper_id numeric, name varchar, login_name varchar, note varchar)
    language plpgsql stable security definer
    set search_path = pg_catalog, pg_temp
as $$
begin
    if not tulmina_auth.holds_link(link_name) then
        raise exception 'связь «%» открыта только соединению, на котором через неё вошёл оператор',
            upper(link_name) using errcode = '42501';
    end if;
    return query execute format('select oper_id, name, login_name, note from %I.remote_t_operators',
                                link_name);
end
$$;

-- The link's objects with these billing credentials: made when missing, else
-- given the credentials. A failure never carries the statement, which holds
-- the password.
create or replace function tulmina_link.prepare_link(link text, who text, remote_password text)
    returns void
    language plpgsql
    set search_path = pg_catalog, pg_temp
as $$
declare
    kna_options text;
    remote_schema text;
    made boolean := exists (select from pg_foreign_server where srvname = link);
begin
    if not made then
        select string_agg(format('%I %L', option_name, option_value), ', ')
          into kna_options
          from pg_options_to_table((select srvoptions from pg_foreign_server where srvname = 'kna'));
        execute format('create server %I foreign data wrapper postgres_fdw options (%s)',
                       link, kna_options);
    end if;
    begin
        if made then
            execute format('alter user mapping for current_user server %I '
                           'options (set user %L, set password %L)', link, who, remote_password);
        else
            execute format('create user mapping for current_user server %I '
                           'options (user %L, password %L)', link, who, remote_password);
        end if;
    exception when others then
        raise exception 'связь с базой данных «%» не создана', upper(link)
            using errcode = sqlstate;
    end;
    if made then
        return;
    end if;
    select o.option_value into remote_schema
      from pg_foreign_table f
      join pg_class c on c.oid = f.ftrelid
      join pg_namespace n on n.oid = c.relnamespace,
           pg_options_to_table(f.ftoptions) o
     where n.nspname = 'tulmina_kna' and c.relname = 't_users' and o.option_name = 'schema_name';
    execute format('create schema %I', link);
    execute format('create foreign table %I.remote_t_operators (oper_id numeric, '
                   'name varchar, login_name varchar, note varchar) server %I '
                   'options (schema_name %L, table_name %L)',
                   link, link, coalesce(remote_schema, 'public'), 't_operators');
    execute format('create view %I.t_operators as select oper_id, name, login_name, note '
                   'from tulmina_link.operators_of(%L)', link, link);
    execute format('grant usage on schema %I to tulmina_client', link);
    execute format('grant select on %I.t_operators to tulmina_client', link);
end
$$;

-- A link's server, mapping, schema and views. The view is locked first, as a
-- lookup through it locks it before the foreign table: a drop and another
-- workstation's lookup wait for each other, never deadlock.
create or replace function tulmina_link.drop_link_objects(link text)
    returns void
    language plpgsql
    set search_path = pg_catalog, pg_temp
as $$
begin
    if exists (select from pg_namespace
                where nspname = link and nspowner = 'tulmina_links'::regrole) then
        if exists (select from pg_class c join pg_namespace n on n.oid = c.relnamespace
                    where n.nspname = link and c.relname = 't_operators') then
            execute format('lock table %I.t_operators in access exclusive mode', link);
        end if;
        execute format('drop server if exists %I cascade', link);
        execute format('drop schema %I cascade', link);
    else
        execute format('drop server if exists %I cascade', link);
    end if;
end
$$;

-- Links whose connections all ended more than a day ago, with their records:
-- nobody comes back for them.
create or replace function tulmina_link.drop_abandoned_links()
    returns void
    language plpgsql
    set search_path = pg_catalog, pg_temp
as $$
declare
    abandoned text;
begin
    delete from tulmina_auth.holders h
     where h.signed_at < now() - interval '1 day' and not tulmina_auth.alive(h.pid, h.backend_start);
    for abandoned in
        select s.srvname from pg_foreign_server s
         where s.srvowner = 'tulmina_links'::regrole
           and not exists (select from tulmina_auth.holders h where h.link = s.srvname)
           and not exists (select from tulmina_auth.refused r where r.link = s.srvname
                                                          and tulmina_auth.alive(r.pid, r.backend_start))
    loop
        perform tulmina_link.drop_link_objects(abandoned);
    end loop;
end
$$;


-- A link under the operator's name, and this connection signed in through it,
-- when the billing server takes the name and password: one connection through
-- the link, which a lookup in the same transaction goes on using (the link's
-- mapping, made or changed here, closes it as the transaction ends).
-- Returns the token that lets this connection's successor take over
-- (tulmina_link.resume_link).
-- A refused password leaves everything as it was, the link of an operator
-- signed in elsewhere too, and returns null: the lookup through the link then
-- fails, as it fails on an Oracle server. Each refusal answers after a second;
-- with five refusals in the last minute for the operator name or for the
-- client address, no more are checked until the oldest is a minute old.
create or replace function tulmina_link.create_link(link_name text, remote_user text,
                                                    remote_password text)
    returns text
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    this_link text := lower(link_name);
    who text := lower(remote_user);
    address inet := inet_client_addr();
    started timestamptz := tulmina_auth.connection_start();
    reason text;
    token text;
    this_check uuid;
    checked boolean;
    checking boolean := false;
    refused boolean := false;
begin
    if this_link is null or not tulmina_link.plain_name(this_link) or this_link = 'kna' then
        raise exception 'имя связи с базой данных недопустимо' using errcode = '42602';
    end if;
    if who is null or not tulmina_link.plain_name(who) then
        raise exception 'имя пользователя биллинга недопустимо' using errcode = '42602';
    end if;
    if remote_password is null or remote_password = '' then
        raise exception 'пароль пользователя биллинга пуст' using errcode = '28P01';
    end if;
    -- A name is taken by anything but a link of ours: a server, or a schema
    -- that is not the schema of a link.
    if exists (select from pg_foreign_server
                where srvname = this_link and srvowner <> 'tulmina_links'::regrole)
       or exists (select from pg_namespace
                   where nspname = this_link
                     and (nspowner <> 'tulmina_links'::regrole
                          or not exists (select from pg_foreign_server
                                          where srvname = this_link))) then
        raise exception 'связь с базой данных «%» уже есть', upper(this_link)
            using errcode = '42710';
    end if;
    -- Checks of one operator name wait for each other, so that tries made in
    -- parallel are counted as they go.
    -- The link's name takes its turn too: a sign-in and another
    -- workstation's close of the same link never interleave.
    insert into tulmina_auth.name_turns values (who), (this_link) on conflict do nothing;
    perform from tulmina_auth.name_turns t
     where t.operator in (who, this_link) order by t.operator for update;
    delete from tulmina_auth.failures where at < clock_timestamp() - interval '1 minute';
    delete from tulmina_auth.refused r where not tulmina_auth.alive(r.pid, r.backend_start);
    -- A check is the billing server's word on this name and this password:
    -- never a connection through the link still open from earlier in this
    -- transaction (the one an earlier check opened), which would take any.
    if exists (select from public.postgres_fdw_get_connections() c where c.server_name = this_link)
       and not public.postgres_fdw_disconnect(this_link) then
        raise exception 'связь «%» уже проверена в этой транзакции', upper(this_link)
            using errcode = '25001';
    end if;
    -- The limits are read, and the check counted and recorded before it is
    -- made, in one statement on the link functions' own connection: no
    -- snapshot, rollback, timeout or cancel of the caller reaches them. A
    -- success takes the count back there too, so that a sign-in its caller
    -- keeps in a transaction never stands as a failure meanwhile. The
    -- connection serves this check alone, and ends with it however it ends:
    -- the recorder has only as many connections as there are workstations.
    perform tulmina_loopback.connect_recorder();
    begin
        this_check := pg_catalog.gen_random_uuid();
        perform tulmina_loopback.dblink_send_query('tulmina_check', format(
            'with recent as ('
            '  select count(*) filter (where operator = %1$L) < 5'
            '     and count(*) filter (where client_addr is not distinct from %2$L::inet) < 5 as allowed'
            '    from tulmina_auth.failures f'
            '   where at > clock_timestamp() - interval ''1 minute'''
            '     and (decided or pid is not distinct from %4$s'
            '          or at < clock_timestamp() - interval ''10 seconds'''
            '          or not exists (select from pg_catalog.pg_stat_get_activity(f.pid) a'
            '                          where a.state = ''active''))), '
            'counted as (insert into tulmina_auth.failures (operator, client_addr, check_id, pid) '
            '  select %1$L, %2$L::inet, %3$L::uuid, %4$s from recent where allowed), '
            'noted as (insert into tulmina_audit.events (event, operator, client_addr, pid, link) '
            '  select case when allowed then ''check'' else ''limited'' end, %1$L, %2$L::inet, %4$s, %5$L '
            '    from recent) '
            'select allowed from recent',
            who, address, this_check, pg_backend_pid(), this_link));
        -- The link is made while the count is being recorded, and undone
        -- when the count holds the check back or the billing server refuses.
        begin
            perform tulmina_link.prepare_link(this_link, who, remote_password);
            select t.allowed into checked
              from tulmina_loopback.dblink_get_result('tulmina_check') as t(allowed boolean);
            perform from tulmina_loopback.dblink_get_result('tulmina_check') as t(allowed boolean);
            checked := coalesce(checked, false);
            if not checked then
                raise exception using errcode = 'TLLIM';
            end if;
            checking := true;
            execute format('select count(*) from (select from %I.remote_t_operators limit 1) o',
                           this_link);
        exception when sqlstate 'TLLIM' then
            null;
        when others then
            if not checking then
                raise;
            end if;
            -- Only the billing server's refusal of the name and password
            -- counts: a server that cannot be reached, is full or is starting
            -- says so, and takes the count back. A reason not known counts as
            -- a refusal.
            get stacked diagnostics reason = pg_exception_detail;
            reason := coalesce(nullif(reason, ''), sqlerrm);
            if reason ~* ('connection refused|could not connect|timeout expired|could not '
                          'translate host name|no route to host|network is unreachable|server '
                          'closed the connection unexpectedly|too many clients|too many '
                          'connections|remaining connection slots|the database system is') then
                perform tulmina_loopback.dblink_exec('tulmina_check', format(
                    'delete from tulmina_auth.failures where check_id = %L; '
                    'insert into tulmina_audit.events (event, operator, client_addr, pid, link, detail) '
                    'values (''billing unavailable'', %L, %L, %s, %L, %L)',
                    this_check, who, address, pg_backend_pid(), this_link, reason));
                raise exception 'сервер биллинга недоступен: %', reason using errcode = '08001';
            end if;
            perform tulmina_loopback.dblink_exec('tulmina_check', format(
                'update tulmina_auth.failures set decided = true where check_id = %L', this_check));
            refused := true;
        end;
        if checked and not refused then
            perform tulmina_loopback.dblink_exec('tulmina_check', format(
                'delete from tulmina_auth.failures where check_id = %L', this_check));
        end if;
    exception when query_canceled or others then
        perform tulmina_loopback.disconnect_recorder();
        raise;
    end;
    perform tulmina_loopback.disconnect_recorder();
    if not checked or refused then
        insert into tulmina_auth.refused values (this_link, pg_backend_pid(), started)
            on conflict do nothing;
        if refused then
            perform tulmina_auth.note('refused', who, this_link, reason);
        end if;
        perform tulmina_auth.refusal_pause();
        return null;
    end if;
    delete from tulmina_auth.refused
     where refused.link = this_link and pid = pg_backend_pid() and backend_start = started;
    token := replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '');
    insert into tulmina_auth.holders (link, pid, backend_start, operator, client_addr, token_hash)
    values (this_link, pg_backend_pid(), started, who, address, sha256(convert_to(token, 'UTF8')))
        on conflict (link, pid, backend_start)
        do update set operator = excluded.operator, client_addr = excluded.client_addr,
                      token_hash = excluded.token_hash, signed_at = now();
    perform tulmina_auth.note('sign-in', who, this_link);
    perform tulmina_link.drop_abandoned_links();
    return token;
end
$$;

-- Ends this connection's sign-in through the link, and drops the link when no
-- other live connection is signed in through it. The link of another live
-- connection is refused, and so is, for a day, one whose connections were
-- ended: they come back with their tokens. A link nobody signed in through is
-- dropped by anyone. After a refused creation the sign-in's drop finds
-- nothing, and is let through once.
create or replace function tulmina_link.drop_link(link_name text)
    returns void
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    this_link text := lower(link_name);
    started timestamptz := tulmina_auth.connection_start();
    signed_out text;
begin
    if this_link is null or not tulmina_link.plain_name(this_link) or this_link = 'kna' then
        raise exception 'связь с базой данных «%» удалить нельзя', upper(link_name)
            using errcode = '42501';
    end if;
    insert into tulmina_auth.name_turns values (this_link) on conflict do nothing;
    perform from tulmina_auth.name_turns t where t.operator = this_link for update;
    delete from tulmina_auth.holders h
     where h.link = this_link and h.pid = pg_backend_pid() and h.backend_start = started
    returning operator into signed_out;
    if signed_out is not null then
        perform tulmina_auth.note('sign-out', signed_out, this_link);
        if exists (select from tulmina_auth.holders h
                    where h.link = this_link and tulmina_auth.alive(h.pid, h.backend_start))
           or not exists (select from pg_foreign_server where srvname = this_link) then
            return; -- the link goes with the last connection signed in through it
        end if;
    else
        delete from tulmina_auth.refused r
         where r.link = this_link and r.pid = pg_backend_pid() and r.backend_start = started;
        if found then
            return;
        end if;
        if not exists (select from pg_foreign_server
                        where srvname = this_link and srvowner = 'tulmina_links'::regrole) then
            raise exception 'связь с базой данных «%» не найдена', upper(this_link)
                using errcode = '42704';
        end if;
        if exists (select from tulmina_auth.holders h
                    where h.link = this_link and tulmina_auth.alive(h.pid, h.backend_start)) then
            raise exception 'связь с базой данных «%» занята другим соединением', upper(this_link)
                using errcode = '42501';
        end if;
        -- A connection that another ended (terminated, or lost) comes back
        -- with its token: its link waits for it a day, or for the operator's
        -- next sign-in, which takes it over.
        if exists (select from tulmina_auth.holders h
                    where h.link = this_link and h.signed_at > now() - interval '1 day') then
            raise exception 'связь с базой данных «%» ждёт своё соединение', upper(this_link)
                using errcode = '42501';
        end if;
    end if;
    perform tulmina_link.drop_link_objects(this_link);
    delete from tulmina_auth.holders h where h.link = this_link;
end
$$;

-- A connection opened again after its predecessor was lost takes over the
-- predecessor's sign-in through the link, with the token create_link gave.
create or replace function tulmina_link.resume_link(link_name text, token text)
    returns void
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    this_link text := lower(link_name);
    started timestamptz := tulmina_auth.connection_start();
    who text;
begin
    delete from tulmina_auth.holders h
     where h.link = this_link and h.pid = pg_backend_pid() and h.backend_start = started;
    update tulmina_auth.holders h set pid = pg_backend_pid(), backend_start = started
     where h.link = this_link and h.token_hash = sha256(convert_to(token, 'UTF8'))
       and exists (select from pg_foreign_server s where s.srvname = h.link)
    returning operator into who;
    if who is null then
        raise exception 'вход через связь «%» не восстановлен: войдите снова', upper(this_link)
            using errcode = '28000';
    end if;
    perform tulmina_auth.note('resumed', who, this_link);
end
$$;

alter function tulmina_link.plain_name(text) owner to tulmina_links;
alter function tulmina_link.operators_of(text) owner to tulmina_links;
alter function tulmina_link.prepare_link(text, text, text) owner to tulmina_links;
alter function tulmina_link.create_link(text, text, text) owner to tulmina_links;
alter function tulmina_link.drop_link(text) owner to tulmina_links;
alter function tulmina_link.drop_abandoned_links() owner to tulmina_links;
alter function tulmina_link.drop_link_objects(text) owner to tulmina_links;
alter function tulmina_link.resume_link(text, text) owner to tulmina_links;
revoke all on function tulmina_link.plain_name(text), tulmina_link.operators_of(text),
    tulmina_link.prepare_link(text, text, text), tulmina_link.create_link(text, text, text),
    tulmina_link.drop_link(text), tulmina_link.resume_link(text, text),
    tulmina_link.drop_abandoned_links(),
    tulmina_link.drop_link_objects(text)
    from public;
grant execute on function tulmina_link.operators_of(text), tulmina_link.create_link(text, text, text),
    tulmina_link.drop_link(text), tulmina_link.resume_link(text, text) to tulmina_client;

-- Links made before this install read their operators through the same view.
select format('create or replace view %1$I.t_operators as select oper_id, name, login_name, note '
              'from tulmina_link.operators_of(%1$L)', s.srvname)
  from pg_foreign_server s
 where s.srvowner = 'tulmina_links'::regrole
   and exists (select from pg_namespace n where n.nspname = s.srvname) \gexec

