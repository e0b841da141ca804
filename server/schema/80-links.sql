\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- Per-user links. A link is no object of the database, nothing of it in the
-- catalogue: it is the record of the connections signed in through it
-- (tulmina_auth.holders), made when the billing server takes the operator's
-- name and password, with the operator's rows of t_operators the billing
-- server gave at that check. The program reads them as t_operators@link
-- (tulmina_link.t_operators), and drops the link at close.
create schema if not exists tulmina_link authorization tulmina_owner;
revoke all on schema tulmina_link from public;
grant usage on schema tulmina_link to tulmina_client, tulmina_links;

-- A name a link or a billing user may take: a plain identifier of at most 30
-- characters, in lower case.
create or replace function tulmina_link.plain_name(name text) returns boolean
    language sql immutable parallel safe
    as $$ select name ~ '^[a-z][a-z0-9_$#]{0,29}$' $$;

-- The operators' table through a link: the rows the billing server gave when
-- this connection signed in through it. Any other connection is refused, in
-- the same words whatever the name.
create or replace function tulmina_link.t_operators(link_name text)
    returns table (oper_id numeric, name varchar, login_name varchar, note varchar)
    language plpgsql stable security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    rows jsonb;
begin
    select h.operators into rows
      from tulmina_auth.holders h
     where h.link = lower(link_name) and h.pid = pg_backend_pid()
       and h.backend_start = tulmina_auth.connection_start();
    if not found then
        raise exception 'связь «%» открыта только соединению, на котором через неё вошёл оператор',
            upper(link_name) using errcode = '42501';
    end if;
    return query select r.oper_id, r.name, r.login_name, r.note
                   from jsonb_to_recordset(coalesce(rows, '[]')) as r(oper_id numeric, name varchar,
                                                                      login_name varchar, note varchar);
end
$$;

-- The billing server as the fixed link reaches it, for a connection of that
-- billing user: the connection options of kna, never its account. A server
-- that does not answer is given up after ten seconds.
create or replace function tulmina_link.billing_connection(who text, remote_password text)
    returns text
    language sql stable
    set search_path = pg_catalog, pg_temp
as $$
    select string_agg(format('%s=%s', o.option_name, tulmina_loopback.conninfo_value(o.option_value)),
                      ' ')
           || format(' user=%s password=%s application_name=%s',
                     tulmina_loopback.conninfo_value(who),
                     tulmina_loopback.conninfo_value(remote_password),
                     tulmina_loopback.conninfo_value('tulmina sign-in check'))
           || case when bool_or(o.option_name = 'connect_timeout') then '' else ' connect_timeout=10' end
      from pg_foreign_server s, pg_options_to_table(s.srvoptions) o
     where s.srvname = 'kna'
       and o.option_name in ('host', 'hostaddr', 'port', 'dbname', 'sslmode', 'sslrootcert',
                             'sslcrl', 'sslcrldir', 'sslsni', 'ssl_min_protocol_version',
                             'ssl_max_protocol_version', 'channel_binding', 'gssencmode',
                             'krbsrvname', 'target_session_attrs', 'connect_timeout',
                             'keepalives', 'keepalives_idle', 'keepalives_interval',
                             'keepalives_count', 'tcp_user_timeout')
$$;

-- The operator's rows of t_operators, read on the check's connection to the
-- billing server: those of the login in capitals, as the sign-in looks it up.
-- None where the billing user may not read them.
create or replace function tulmina_link.operator_rows(who text) returns jsonb
    language plpgsql
    set search_path = pg_catalog, pg_temp
as $$
declare
    billing_schema text;
    rows jsonb;
begin
    select o.option_value into billing_schema
      from pg_foreign_table f
      join pg_class c on c.oid = f.ftrelid
      join pg_namespace n on n.oid = c.relnamespace,
           pg_options_to_table(f.ftoptions) o
     where n.nspname = 'tulmina_kna' and c.relname = 't_users' and o.option_name = 'schema_name';
    select coalesce(jsonb_agg(to_jsonb(r)), '[]') into rows
      from tulmina_loopback.dblink('tulmina_billing', format(
               'select oper_id, name, login_name, note from %I.t_operators where login_name = %L',
               coalesce(billing_schema, 'public'), upper(who)))
           as r(oper_id numeric, name varchar, login_name varchar, note varchar);
    return rows;
exception when others then
    return '[]';
end
$$;

-- A billing server's answer that says it could not answer: away, full or
-- starting. Any other failure counts as a refusal.
create or replace function tulmina_link.billing_unavailable(reason text) returns boolean
    language sql immutable
    as $$ select reason ~* ('connection refused|could not connect|timeout expired|could not '
                            'translate host name|no route to host|network is unreachable|server '
                            'closed the connection unexpectedly|too many clients|too many '
                            'connections|remaining connection slots|the database system is') $$;

-- This connection signed in through a link under the operator's name, when the
-- billing server takes the name and password; returns the token that lets this
-- connection's successor take over (tulmina_link.resume_link). The check is a
-- connection of that billing user of its own, closed with it: the operator's
-- rows are read on it first. A refused password changes no record of anyone
-- and returns null, as the lookup through the link then fails on an Oracle
-- server; each refusal answers after a pause (tulmina_auth.limits).
--
-- Before it is made, a check is counted and recorded on the link functions'
-- own connection (tulmina_auth.count_check): no rollback, timeout or cancel of
-- the caller takes it back, and the caller's transaction holds nothing another
-- sign-in needs. A check broken off by a cancel or a timeout answers in the
-- same words wherever it was.
create or replace function tulmina_link.create_link(link_name text, remote_user text,
                                                    remote_password text)
    returns text
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    this_link text;
    who text;
    address inet;
    started timestamptz;
    this_check uuid;
    reason text;
    outcome text;
    rows jsonb;
    token text;
    counted text;
    allowed boolean;
    turn_ends timestamptz;
begin
    begin
        this_link := lower(link_name);
        who := lower(remote_user);
        if this_link is null or not tulmina_link.plain_name(this_link) or this_link = 'kna' then
            raise exception 'имя связи с базой данных недопустимо' using errcode = '42602';
        end if;
        if who is null or not tulmina_link.plain_name(who) then
            raise exception 'имя пользователя биллинга недопустимо' using errcode = '42602';
        end if;
        if remote_password is null or remote_password = '' then
            raise exception 'пароль пользователя биллинга пуст' using errcode = '28P01';
        end if;
        address := inet_client_addr();
        started := tulmina_auth.connection_start();
        this_check := gen_random_uuid();
        turn_ends := clock_timestamp() + interval '30 seconds';
        perform tulmina_loopback.connect_recorder();
        -- The name's turn: a check of it under way ends within the billing
        -- server's connection timeout, or its recorder's idle timeout.
        loop
            select t.counted into counted
              from tulmina_loopback.dblink('tulmina_check', format(
                       'select tulmina_auth.count_check(%L, %L::inet, %L::uuid, %s, %L)',
                       who, address, this_check, pg_backend_pid(), this_link)) as t(counted text);
            exit when counted <> 'busy';
            if clock_timestamp() > turn_ends then
                raise exception 'проверка пароля под этим именем уже идёт' using errcode = '55P03';
            end if;
            perform pg_sleep(0.005);
        end loop;
        allowed := counted = 'allowed';
        if allowed then
            begin
                perform tulmina_loopback.dblink_connect('tulmina_billing',
                    tulmina_link.billing_connection(who, remote_password));
                rows := tulmina_link.operator_rows(who);
                perform tulmina_loopback.dblink_disconnect('tulmina_billing');
            exception when others then
                get stacked diagnostics reason = pg_exception_detail;
                reason := coalesce(nullif(reason, ''), sqlerrm);
            end;
            outcome := case when reason is null then 'signed in'
                            when tulmina_link.billing_unavailable(reason) then 'unavailable'
                            else 'refused' end;
            perform from tulmina_loopback.dblink('tulmina_check', format(
                'select tulmina_auth.answer_check(%L::uuid, %L, %L, %L::inet, %s, %L, %L)::text',
                this_check, outcome, who, address, pg_backend_pid(), this_link, reason))
                as t(done text);
        end if;
        perform tulmina_loopback.disconnect_recorder();
        if outcome = 'unavailable' then
            raise exception 'сервер биллинга недоступен: %', reason using errcode = '08001';
        end if;
        if not allowed or reason is not null then
            -- The sign-in's drop that follows finds nothing to drop, and is
            -- let through once.
            perform set_config('tulmina.refused_link', this_link, false);
            perform tulmina_auth.refusal_pause();
            return null;
        end if;
        token := replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', '');
        insert into tulmina_auth.holders (link, pid, backend_start, operator, client_addr,
                                          token_hash, operators)
        values (this_link, pg_backend_pid(), started, who, address,
                sha256(convert_to(token, 'UTF8')), rows)
            on conflict (link, pid, backend_start)
            do update set operator = excluded.operator, client_addr = excluded.client_addr,
                          token_hash = excluded.token_hash, signed_at = now(),
                          operators = excluded.operators;
        perform tulmina_auth.note('sign-in', who, this_link);
        return token;
    exception when query_canceled then
        perform tulmina_link.let_go_of_check();
        raise exception 'проверка пароля прервана' using errcode = '57014';
    when others then
        perform tulmina_link.let_go_of_check();
        raise;
    end;
end
$$;

-- The connections a check broken off leaves: closed.
create or replace function tulmina_link.let_go_of_check() returns void
    language plpgsql
    set search_path = pg_catalog, pg_temp
as $$
begin
    perform tulmina_loopback.disconnect_recorder();
    if 'tulmina_billing' = any(tulmina_loopback.dblink_get_connections()) then
        perform tulmina_loopback.dblink_disconnect('tulmina_billing');
    end if;
end
$$;

-- Ends this connection's sign-in through the link, if it has one: the
-- operator who was signed in.
create or replace function tulmina_link.end_own_sign_in(this_link text) returns text
    language sql volatile
    set search_path = pg_catalog, pg_temp
as $$
    with ended as (delete from tulmina_auth.holders h
                    where h.link = this_link and h.pid = pg_backend_pid()
                      and h.backend_start = tulmina_auth.connection_start()
                   returning h.operator)
    select operator from ended
$$;

-- Ends this connection's sign-in through the link. After a refused creation
-- the sign-in's drop finds nothing, and is let through once. Any other name
-- this connection is not signed in through is not found, in the same words
-- whoever is signed in elsewhere.
create or replace function tulmina_link.drop_link(link_name text)
    returns void
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    this_link text := lower(link_name);
    signed_out text;
begin
    if this_link is null or not tulmina_link.plain_name(this_link) or this_link = 'kna' then
        raise exception 'связь с базой данных «%» удалить нельзя', upper(link_name)
            using errcode = '42501';
    end if;
    signed_out := tulmina_link.end_own_sign_in(this_link);
    if signed_out is not null then
        perform tulmina_auth.note('sign-out', signed_out, this_link);
        return;
    end if;
    if current_setting('tulmina.refused_link', true) = this_link then
        perform set_config('tulmina.refused_link', '', false);
        return;
    end if;
    raise exception 'связь с базой данных «%» не найдена', upper(this_link) using errcode = '42704';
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
    perform tulmina_link.end_own_sign_in(this_link);
    update tulmina_auth.holders h set pid = pg_backend_pid(), backend_start = started
     where h.link = this_link and h.token_hash = sha256(convert_to(token, 'UTF8'))
    returning operator into who;
    if who is null then
        raise exception 'вход через связь «%» не восстановлен: войдите снова', upper(this_link)
            using errcode = '28000';
    end if;
    perform tulmina_auth.note('resumed', who, this_link);
end
$$;

alter function tulmina_link.plain_name(text) owner to tulmina_links;
alter function tulmina_link.t_operators(text) owner to tulmina_links;
alter function tulmina_link.billing_connection(text, text) owner to tulmina_links;
alter function tulmina_link.operator_rows(text) owner to tulmina_links;
alter function tulmina_link.billing_unavailable(text) owner to tulmina_links;
alter function tulmina_link.create_link(text, text, text) owner to tulmina_links;
alter function tulmina_link.let_go_of_check() owner to tulmina_links;
alter function tulmina_link.end_own_sign_in(text) owner to tulmina_links;
alter function tulmina_link.drop_link(text) owner to tulmina_links;
alter function tulmina_link.resume_link(text, text) owner to tulmina_links;
revoke all on function tulmina_link.plain_name(text), tulmina_link.t_operators(text),
    tulmina_link.billing_connection(text, text), tulmina_link.operator_rows(text),
    tulmina_link.billing_unavailable(text), tulmina_link.create_link(text, text, text),
    tulmina_link.let_go_of_check(), tulmina_link.end_own_sign_in(text), tulmina_link.drop_link(text),
    tulmina_link.resume_link(text, text)
    from public;
grant execute on function tulmina_link.t_operators(text), tulmina_link.create_link(text, text, text),
    tulmina_link.drop_link(text), tulmina_link.resume_link(text, text) to tulmina_client;
