\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- Which release of Tulmina's server side the database is on, and which
-- programs it serves. Every install adds a row; the latest tells.
create schema if not exists tulmina_install authorization tulmina_owner;
revoke all on schema tulmina_install from public;
grant usage on schema tulmina_install to tulmina_links, tulmina_auditor;
create table if not exists tulmina_install.releases (
    version        text        not null, -- of the server side installed
    oldest_program text        not null, -- the oldest program version it serves
    upgraded_from  text,                 -- the version the database was on, if any
    installed_at   timestamptz not null default pg_catalog.clock_timestamp(),
    installed_by   name        not null default current_user
);
alter table tulmina_install.releases owner to tulmina_owner;
revoke all on tulmina_install.releases from public;
grant select on tulmina_install.releases to tulmina_links, tulmina_auditor;

-- A version as numbers to compare, or null where the text is no version.
create or replace function tulmina_install.version_key(version text) returns integer[]
    language sql immutable parallel safe
    as $$ select case when version ~ '^[0-9]{1,6}([.][0-9]{1,6}){0,3}$'
                      then pg_catalog.string_to_array(version, '.')::integer[] end $$;

-- Run by the recorder: a program refused for its release, once a minute per
-- client address.
create or replace function tulmina_auth.record_program_refused(address inet, caller integer,
                                                               program text)
    returns void
    language sql security definer
    set search_path = pg_catalog, pg_temp
as $$
    insert into tulmina_audit.events (event, client_addr, pid, detail)
    select 'program refused', address, caller, program
     where not exists (select from tulmina_audit.events e
                        where e.at > pg_catalog.clock_timestamp() - interval '1 minute'
                          and e.event = 'program refused'
                          and e.client_addr is not distinct from address)
$$;
alter function tulmina_auth.record_program_refused(inet, integer, text) owner to tulmina_links;
revoke all on function tulmina_auth.record_program_refused(inet, integer, text) from public;
grant execute on function tulmina_auth.record_program_refused(inet, integer, text)
    to tulmina_recorder;

-- The server side's version, for a program of that version: a program older
-- than the oldest this server side serves, or one that names no version, is
-- refused (TLVER) with what to do, and recorded, once a minute per client
-- address.
create or replace function tulmina_link.server_side(program_version text) returns text
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    installed tulmina_install.releases;
    program integer[] := tulmina_install.version_key(program_version);
begin
    select * into installed from tulmina_install.releases r order by r.installed_at desc limit 1;
    if program is not null and program >= tulmina_install.version_key(installed.oldest_program) then
        return installed.version;
    end if;
    -- Recorded through the link functions' own connection, which ends with
    -- the record however it ends: the refusal that follows would undo a row
    -- written here.
    perform tulmina_loopback.connect_recorder();
    begin
        perform from tulmina_loopback.dblink('tulmina_check', format(
            'select tulmina_auth.record_program_refused(%L::inet, %s, %L)::text',
            inet_client_addr(), pg_backend_pid(), coalesce(left(program_version, 30), 'no version')))
            as t(done text);
    exception when query_canceled or others then
        perform tulmina_loopback.disconnect_recorder();
        raise;
    end;
    perform tulmina_loopback.disconnect_recorder();
    raise exception 'база данных отчётов подготовлена для программы версии % и новее (сервер %), '
                    'а эта программа — версии %: установите на рабочее место Тулмину версии % '
                    'или новее', installed.oldest_program, installed.version,
        coalesce(left(program_version, 30), 'без номера'), installed.oldest_program
        using errcode = 'TLVER';
end
$$;
alter function tulmina_install.version_key(text) owner to tulmina_owner;
alter function tulmina_link.server_side(text) owner to tulmina_links;
revoke all on function tulmina_link.server_side(text) from public;
grant execute on function tulmina_link.server_side(text) to tulmina_client;

-- This release. A program of 1.0.0 read the operator through a schema of the
-- link's name, which links no longer have: this server side serves 1.1.0 on.
insert into tulmina_install.releases (version, oldest_program, upgraded_from)
values (:'version', '1.1.0', nullif(:'from_version', ''));
