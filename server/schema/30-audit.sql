\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- The audit trail: password checks, sign-ins and their refusals, sign-outs,
-- and each run's list kind, settlement and row count. Written by the link
-- functions only; read by a site's administrators through tulmina_auditor.
create schema if not exists tulmina_audit authorization tulmina_owner;
revoke all on schema tulmina_audit from public;
-- The program may call the one function that records its runs.
grant usage on schema tulmina_audit to tulmina_auditor, tulmina_links, tulmina_client;
create table if not exists tulmina_audit.events (
    at          timestamptz not null default pg_catalog.clock_timestamp(),
    event       text        not null, -- check, sign-in, refused, limited, billing unavailable,
                                      -- resumed, sign-out, run, run failed, program refused
    operator    text,
    client_addr inet,
    pid         integer,
    link        text,
    list_kind   text,
    settlement  text,
    town_id     text,
    row_count   integer,
    detail      text                  -- why a check failed, as the billing side said
);
create index if not exists events_at on tulmina_audit.events (at);
create index if not exists events_report_id on tulmina_audit.events (detail) where event = 'run';
alter table tulmina_audit.events owner to tulmina_owner;
revoke all on tulmina_audit.events from public;
grant select on tulmina_audit.events to tulmina_auditor;
grant insert on tulmina_audit.events to tulmina_links;
-- Whether a report was recorded, asked after a commit that lost its answer,
-- and the count of checks held back, once a minute per name or address.
grant select (at, event, operator, client_addr, detail, row_count), update (row_count)
    on tulmina_audit.events to tulmina_links;

-- One run: its list kind, settlement and row count, under the operator signed
-- in on this connection. A report's run is recorded in the transaction of its
-- snapshot rows, with the report's id, so that a workstation whose commit lost
-- its answer can ask on a new connection whether the report was recorded; a
-- run that failed is recorded as such ('run failed').
create or replace function tulmina_audit.record_run(list_kind text, settlement text,
                                                    town_id text, row_count integer,
                                                    report_id text default null,
                                                    failed boolean default false)
    returns void
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    who text;
    through text;
begin
    select s.operator, s.link into who, through from tulmina_auth.sign_ins() s limit 1;
    if who is null then
        perform tulmina_auth.refuse();
    end if;
    insert into tulmina_audit.events (event, operator, client_addr, pid, link, list_kind,
                                      settlement, town_id, row_count, detail)
    values (case when failed then 'run failed' else 'run' end, who, inet_client_addr(),
            pg_backend_pid(), through, list_kind, settlement, town_id, row_count,
            left(report_id, 64));
end
$$;

-- Whether the signed-in operator's report of that id was recorded.
create or replace function tulmina_audit.report_recorded(report_id text)
    returns boolean
    language plpgsql stable security definer
    set search_path = pg_catalog, pg_temp
as $$
declare
    who text;
begin
    select s.operator into who from tulmina_auth.sign_ins() s limit 1;
    if who is null then
        perform tulmina_auth.refuse();
    end if;
    return exists (select from tulmina_audit.events e
                    where e.event = 'run' and e.operator = who
                      and e.detail = left(report_id, 64));
end
$$;

alter function tulmina_audit.record_run(text, text, text, integer, text, boolean)
    owner to tulmina_links;
alter function tulmina_audit.report_recorded(text) owner to tulmina_links;
revoke all on function tulmina_audit.record_run(text, text, text, integer, text, boolean),
    tulmina_audit.report_recorded(text) from public;
grant execute on function tulmina_audit.record_run(text, text, text, integer, text, boolean),
    tulmina_audit.report_recorded(text) to tulmina_client;
