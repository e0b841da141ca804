\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- From 1.0.0 (every build before the server side kept its version) to 1.1.0:
-- what the definitions of 1.1.0 do not make by themselves. Run before them,
-- in the install's one transaction.

-- The failed checks count from before a check is made (builds before the
-- recorder lack these columns).
alter table tulmina_auth.failures add column if not exists check_id uuid;
alter table tulmina_auth.failures add column if not exists decided boolean not null default false;
alter table tulmina_auth.failures add column if not exists pid integer;

-- Objects of earlier builds that 1.1.0 has no more.
drop index if exists tulmina_audit.events_report;
drop function if exists tulmina_audit.record_run(text, text, text, integer);
drop function if exists tulmina_audit.record_report(text, integer);
drop function if exists tulmina_link.close_check(text);
-- The recording connection's helpers moved beside the loopback server.
drop function if exists tulmina_link.close_recorder();
