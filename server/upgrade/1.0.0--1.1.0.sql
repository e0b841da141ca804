\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- From 1.0.0 (every build before the server side kept its version) to 1.1.0:
-- what the definitions of 1.1.0 do not make by themselves. Run before them,
-- in the install's one transaction.

-- The failed checks count from before a check is made, and tell which is
-- under way (builds before the recorder lack the first three columns).
alter table tulmina_auth.failures add column if not exists check_id uuid;
alter table tulmina_auth.failures add column if not exists decided boolean not null default false;
alter table tulmina_auth.failures add column if not exists pid integer;
alter table tulmina_auth.failures add column if not exists recorder_pid integer;
alter table tulmina_auth.failures add column if not exists recorder_start timestamptz;

-- Objects of earlier builds that 1.1.0 has no more.
drop index if exists tulmina_audit.events_report;
drop function if exists tulmina_audit.record_run(text, text, text, integer);
drop function if exists tulmina_audit.record_report(text, integer);
drop function if exists tulmina_link.close_check(text);
-- The recording connection's helpers moved beside the loopback server.
drop function if exists tulmina_link.close_recorder();

-- Per-user links are no objects any more, only records of the sign-in: their
-- servers, user mappings, schemas and views go; the sign-ins they served stay.
do $$
declare
    link text;
begin
    for link in select s.srvname from pg_foreign_server s
                 where s.srvowner = 'tulmina_links'::regrole loop
        execute format('drop server %I cascade', link);
        if exists (select from pg_namespace n
                    where n.nspname = link and n.nspowner = 'tulmina_links'::regrole) then
            execute format('drop schema %I cascade', link);
        end if;
    end loop;
end
$$;
alter table tulmina_auth.holders add column if not exists operators jsonb;
drop table if exists tulmina_auth.refused;
drop function if exists tulmina_link.prepare_link(text, text, text);
drop function if exists tulmina_link.drop_link_objects(text);
drop function if exists tulmina_link.drop_abandoned_links();
drop function if exists tulmina_link.operators_of(text);
-- What the link role and the recorder needed for those objects, or now do
-- through functions of their own (builds before the recorder had neither it
-- nor dblink).
select format('revoke create on database %I from tulmina_links', current_database()) \gexec
revoke usage on foreign data wrapper postgres_fdw from tulmina_links;
select 'revoke usage on foreign data wrapper dblink_fdw from tulmina_links'
 where exists (select from pg_foreign_data_wrapper where fdwname = 'dblink_fdw') \gexec
select unnest(array['revoke all on tulmina_auth.failures, tulmina_audit.events from tulmina_recorder',
                    'revoke usage on schema tulmina_audit from tulmina_recorder'])
 where exists (select from pg_roles where rolname = 'tulmina_recorder') \gexec
select 'revoke pg_read_all_stats from tulmina_recorder'
 where exists (select from pg_auth_members m
                where m.member = (select oid from pg_roles where rolname = 'tulmina_recorder')
                  and m.roleid = 'pg_read_all_stats'::regrole) \gexec
