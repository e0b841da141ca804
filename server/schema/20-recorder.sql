\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- The recorder: how a password check is recorded where its caller cannot undo it.
--
-- A check is recorded before it is made, in a transaction of its own that the
-- caller can neither roll back nor time out: the link functions write that
-- record through a connection of their own to this database (dblink), as a
-- role that can do nothing but that. Its password is random, made when the
-- role is made and kept in a user mapping that only the link role sees; the
-- install keeps it, so that every reporting database of a cluster, and a
-- database restored with the cluster's roles, go on using it.
create schema if not exists tulmina_loopback authorization tulmina_owner;
revoke all on schema tulmina_loopback from public;
grant usage on schema tulmina_loopback to tulmina_links;
create extension if not exists dblink with schema tulmina_loopback;
revoke usage on foreign data wrapper dblink_fdw from public;

select format('create role tulmina_recorder login')
 where not exists (select from pg_roles where rolname = 'tulmina_recorder') \gexec
-- The server keeps the password as a SCRAM verifier of one iteration.
select pg_temp.scram_verifier(:'recorder_password') as recorder_verifier \gset
-- It may call the functions that record a check (40-auth.sql), nothing else.
-- A sign-in holds one of its connections while it records its check: as many
-- as workstations may sign in at once.
alter role tulmina_recorder login nosuperuser nocreatedb nocreaterole inherit noreplication
    nobypassrls connection limit :workstations password :'recorder_verifier';
alter role tulmina_recorder reset all;
-- A check's recording connection is closed when the check ends; one a caller
-- left open, the server ends after this long without a statement.
alter role tulmina_recorder set idle_session_timeout = '20s';
select format('grant connect on database %I to tulmina_recorder', current_database()) \gexec

-- The server names no host, port or database: those are read when a check
-- connects (recorder_connection), so that the database restored on another
-- server, or a server given another socket folder or port, needs no step.
drop server if exists tulmina_loopback cascade;
create server tulmina_loopback foreign data wrapper dblink_fdw;
alter server tulmina_loopback owner to tulmina_owner;
grant usage on foreign server tulmina_loopback to tulmina_links;
create user mapping for tulmina_links server tulmina_loopback
    options (user 'tulmina_recorder', password :'recorder_password');

-- How this database is reached from inside: over the server's first socket
-- folder, or over its first listen address where it has none, at its port.
-- With the recorder's password, for the link role only.
create or replace function tulmina_loopback.recorder_connection() returns text
    language plpgsql stable
    set search_path = pg_catalog, pg_temp
as $$
declare
    socket text := nullif(btrim(split_part(current_setting('unix_socket_directories'), ',', 1)), '');
    address text := nullif(btrim(split_part(current_setting('listen_addresses'), ',', 1)), '');
    secret text;
begin
    select o.option_value into secret
      from pg_user_mappings m, pg_options_to_table(m.umoptions) o
     where m.srvname = 'tulmina_loopback' and m.usename = current_user
       and o.option_name = 'password';
    if address is null or address in ('*', '0.0.0.0', '::') then
        address := 'localhost';
    end if;
    return format('host=%s port=%s dbname=%s user=tulmina_recorder password=%s '
                  'application_name=%s',
                  tulmina_loopback.conninfo_value(coalesce(socket, address)),
                  current_setting('port'), tulmina_loopback.conninfo_value(current_database()),
                  tulmina_loopback.conninfo_value(coalesce(secret, '')),
                  tulmina_loopback.conninfo_value('tulmina check record'));
end
$$;
-- A value of a libpq connection string, quoted as libpq reads it. Its
-- backslashes are written as escape strings, which read alike whatever the
-- caller's standard_conforming_strings: the body is read in the caller's session.
create or replace function tulmina_loopback.conninfo_value(value text) returns text
    language sql immutable
    as $$ select '''' || pg_catalog.replace(pg_catalog.replace(value, E'\\', E'\\\\'),
                                            '''', E'\\''') || '''' $$;

-- Opens this connection's recording connection, named tulmina_check. When the
-- recorder cannot get in, no check can be recorded and none is made: the
-- reporting server's fault, told as such to the caller (TLREC) and in the
-- server's log with the reason, for its administrators.
create or replace function tulmina_loopback.connect_recorder() returns void
    language plpgsql
    set search_path = pg_catalog, pg_temp
as $$
declare
    reason text;
begin
    perform tulmina_loopback.disconnect_recorder();
    perform tulmina_loopback.dblink_connect('tulmina_check', tulmina_loopback.recorder_connection());
exception when others then
    get stacked diagnostics reason = pg_exception_detail;
    reason := coalesce(nullif(reason, ''), sqlerrm);
    raise log 'Tulmina: the link functions cannot reach database % as tulmina_recorder: %',
        current_database(), reason;
    raise exception 'сервер базы данных отчётов не может записать проверку пароля (%); '
                    'администратору: разрешить вход роли tulmina_recorder в pg_hba.conf, '
                    'как говорит tulmina-server-install --check', reason
        using errcode = 'TLREC';
end
$$;

-- Closes this connection's recording connection, if it has one.
create or replace function tulmina_loopback.disconnect_recorder() returns void
    language plpgsql
    set search_path = pg_catalog, pg_temp
as $$
begin
    if 'tulmina_check' = any(tulmina_loopback.dblink_get_connections()) then
        perform tulmina_loopback.dblink_disconnect('tulmina_check');
    end if;
end
$$;

alter function tulmina_loopback.recorder_connection() owner to tulmina_links;
alter function tulmina_loopback.conninfo_value(text) owner to tulmina_links;
alter function tulmina_loopback.connect_recorder() owner to tulmina_links;
alter function tulmina_loopback.disconnect_recorder() owner to tulmina_links;
revoke all on function tulmina_loopback.recorder_connection(), tulmina_loopback.conninfo_value(text),
    tulmina_loopback.connect_recorder(), tulmina_loopback.disconnect_recorder() from public;

-- Without the recorder no sign-in can be made: the install goes no further
-- unless the link role reaches it, as a sign-in's check would.
select pg_temp.require_recorder() \g /dev/null
