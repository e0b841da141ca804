\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- Signed-in connections, failed password checks and the limits on them, and
-- the check every relation that guards subscriber data asks.
--
-- A connection is named by its process id together with its start time, so
-- that a process id the system hands out again never inherits a record; a
-- record of a connection that has ended never counts.
create schema if not exists tulmina_auth authorization tulmina_links;
alter schema tulmina_auth owner to tulmina_links;
revoke all on schema tulmina_auth from public;
-- Every role that reads the reporting tables passes their policy's check.
grant usage on schema tulmina_auth to public;

-- The operators signed in, each through a link and on a connection. One link
-- may serve several connections: an operator signed in at two workstations.
-- The token lets a connection opened again after a loss take over its record.
-- A link is no object of the database: it is this record, with the operator's
-- rows the billing server gave at the check (t_operators through the link).
create table if not exists tulmina_auth.holders (
    link          text        not null,
    pid           integer     not null,
    backend_start timestamptz not null,
    operator      text        not null,
    client_addr   inet,
    token_hash    bytea       not null,
    signed_at     timestamptz not null default pg_catalog.now(),
    operators     jsonb,
    primary key (link, pid, backend_start)
);
create index if not exists holders_connection on tulmina_auth.holders (pid, backend_start);
-- Failed checks of a billing password in the last minute, for the limits. A
-- check counts as failed from before it is made; its success takes it back.
-- A refusal the billing server gave is decided. A check is under way while
-- the recorder's connection it was counted on lives (recorder_pid,
-- recorder_start): the link functions close it when the check ends, however
-- it ends, and the server ends it after 20 idle seconds.
create table if not exists tulmina_auth.failures (
    at             timestamptz not null default pg_catalog.clock_timestamp(),
    operator       text        not null,
    client_addr    inet,
    check_id       uuid,
    decided        boolean     not null default false,
    pid            integer,
    recorder_pid   integer,
    recorder_start timestamptz
);
-- One row per operator name with failed checks: the counts of one name take
-- turns on its row, on the recorder's connection, so that checks asked for at
-- once are counted one after the other. The account can neither read nor
-- lock it, so nothing it takes holds up a sign-in (an advisory lock anyone
-- may take). A name's row goes with its failures.
create table if not exists tulmina_auth.name_turns (
    operator text primary key
);
-- The limits' settings, one row, changed by a site's administrators alone:
-- the pause before a refused password is answered. A shorter one lets a
-- guesser try faster (a test server's own may be short).
create table if not exists tulmina_auth.limits (
    one           boolean  primary key default true check (one),
    refusal_pause interval not null default '1 second' check (refusal_pause >= '0')
);
insert into tulmina_auth.limits default values on conflict do nothing;
alter table tulmina_auth.holders owner to tulmina_links;
alter table tulmina_auth.failures owner to tulmina_links;
alter table tulmina_auth.name_turns owner to tulmina_links;
alter table tulmina_auth.limits owner to tulmina_links;
revoke all on tulmina_auth.holders, tulmina_auth.failures, tulmina_auth.name_turns,
    tulmina_auth.limits from public;
-- A check's count and answer, and the house-keeping of what no sign-in needs
-- any more, go through the link functions' own connection, where no
-- transaction of a caller holds them: the recorder may call the functions
-- that do it (count_check, answer_check), and nothing else.
grant usage on schema tulmina_auth to tulmina_recorder;

-- The start time of this connection.
create or replace function tulmina_auth.connection_start() returns timestamptz
    language sql stable
    as $$ select a.backend_start from pg_catalog.pg_stat_get_activity(pg_catalog.pg_backend_pid()) a $$;
-- Whether the connection of that process id and start time is still there.
create or replace function tulmina_auth.alive(process integer, started timestamptz)
    returns boolean
    language sql stable
    as $$ select exists (select from pg_catalog.pg_stat_get_activity(process) a
                          where a.backend_start = started) $$;

-- The sign-ins of this connection, the latest first; a record whose link has
-- gone counts no more.
create or replace function tulmina_auth.sign_ins()
    returns table (link text, operator text)
    language sql stable
as $$
    select h.link, h.operator
      from tulmina_auth.holders h
     where h.pid = pg_catalog.pg_backend_pid() and h.backend_start = tulmina_auth.connection_start()
     order by h.signed_at desc
$$;
-- The links this connection signed in through, for the dictionary's view.
create or replace function tulmina_auth.signed_in_links() returns setof text
    language sql stable security definer
    set search_path = pg_catalog, pg_temp
    as $$ select s.link from tulmina_auth.sign_ins() s $$;
-- Whether an operator signed in on this connection through that link, or
-- through any link.
create or replace function tulmina_auth.holds_link(link_name text) returns boolean
    language sql stable security definer
    set search_path = pg_catalog, pg_temp
    as $$ select exists (select from tulmina_auth.sign_ins() s
                          where link_name is null or s.link = link_name) $$;
create or replace function tulmina_auth.signed_in() returns boolean
    language sql stable security definer
    set search_path = pg_catalog, pg_temp
    as $$ select tulmina_auth.holds_link(null) $$;

-- The refusal a connection gets where no operator has signed in on it.
create or replace function tulmina_auth.refuse() returns boolean
    language plpgsql stable
as $$
begin
    raise exception 'данные абонентов открыты только после входа оператора на этом соединении'
        using errcode = '42501';
end
$$;

-- The check of every policy and view that guards subscriber data, asked once
-- per statement: true for the site's own roles and superusers; for the
-- program's (members of tulmina_client) only on a signed-in connection, and
-- otherwise a refusal, so that a run never reads an empty list for a full one.
create or replace function tulmina_auth.subscribers_open(who name) returns boolean
    language plpgsql stable security definer
    set search_path = pg_catalog, pg_temp
as $$
begin
    if exists (select from pg_catalog.pg_roles r
                where r.rolname = who
                  and (r.rolsuper or not pg_catalog.pg_has_role(r.oid, 'tulmina_client', 'member')))
       or tulmina_auth.signed_in() then
        return true;
    end if;
    return tulmina_auth.refuse();
end
$$;

-- The same check, asked while a statement is planned: it is declared
-- immutable so that the planner computes it once, before it estimates
-- anything from the data. On a connection where nobody signed in, a statement
-- on a relation that guards subscriber data is refused then, with the
-- refusal above, whatever its conditions, joins or plan; EXPLAIN too, so no
-- estimate tells the data.
create or replace function tulmina_auth.subscribers_open_at_planning() returns boolean
    language plpgsql immutable
as $$
begin
    return tulmina_auth.subscribers_open(current_user);
end
$$;

-- Run by the recorder, on the link functions' own connection, before a check
-- is made. Checks of one name are made one at a time: while one is under way
-- (its recorder's connection lives) the answer is 'busy', and the caller asks
-- again. Otherwise the limits are read, and the check counted and recorded
-- ('allowed'), or the refusal recorded ('limited'). A check counts against its
-- name from then on, whatever its caller does, until the billing server's
-- answer is recorded (answer_check). Against the client address it counts
-- once decided, once it is no longer under way, or ten seconds on: operators
-- signing in at once from one address hold none back. What no sign-in needs
-- any more goes first, rows another transaction holds skipped.
create or replace function tulmina_auth.count_check(who text, address inet, this_check uuid,
                                                    caller integer, link text)
    returns text
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
    set lock_timeout = '10s'
as $$
declare
    name_allowed boolean;
    address_allowed boolean;
    limited_by text;
begin
    insert into tulmina_auth.name_turns values (who)
        on conflict (operator) do update set operator = excluded.operator;
    delete from tulmina_auth.failures f
     where f.ctid = any (array(select g.ctid from tulmina_auth.failures g
                                where g.at < clock_timestamp() - interval '1 minute'
                                  for update skip locked));
    delete from tulmina_auth.name_turns t
     where t.operator = any (array(select n.operator from tulmina_auth.name_turns n
                                    where n.operator <> who
                                      and not exists (select from tulmina_auth.failures f
                                                       where f.operator = n.operator)
                                      for update skip locked));
    delete from tulmina_auth.holders h
     where h.ctid = any (array(select g.ctid from tulmina_auth.holders g
                                where g.signed_at < now() - interval '1 day'
                                  and not tulmina_auth.alive(g.pid, g.backend_start)
                                  for update skip locked));
    if exists (select from tulmina_auth.failures f
                where f.operator = who and not f.decided and f.recorder_pid is not null
                  and tulmina_auth.alive(f.recorder_pid, f.recorder_start)) then
        return 'busy';
    end if;
    select count(*) filter (where f.operator = who) < 5,
           count(*) filter (where f.client_addr is not distinct from address
                              and (f.decided or f.pid is not distinct from caller
                                   or f.at < clock_timestamp() - interval '10 seconds'
                                   or f.recorder_pid is null
                                   or not tulmina_auth.alive(f.recorder_pid, f.recorder_start)))
               < 5
      into name_allowed, address_allowed
      from tulmina_auth.failures f
     where f.at > clock_timestamp() - interval '1 minute';
    if name_allowed and address_allowed then
        insert into tulmina_auth.failures (operator, client_addr, check_id, pid, recorder_pid,
                                           recorder_start)
        values (who, address, this_check, caller, pg_backend_pid(),
                tulmina_auth.connection_start());
        insert into tulmina_audit.events (event, operator, client_addr, pid, link)
        values ('check', who, address, caller, link);
        return 'allowed';
    end if;
    -- Checks held back: one row a minute per name, or per address where the
    -- address's limit held them, with their count.
    limited_by := case when name_allowed then 'address' else 'name' end;
    update tulmina_audit.events e set row_count = e.row_count + 1
     where e.at > clock_timestamp() - interval '1 minute' and e.event = 'limited'
       and e.detail = limited_by and e.client_addr is not distinct from address
       and (limited_by = 'address' or e.operator = who);
    if not found then
        insert into tulmina_audit.events (event, operator, client_addr, pid, link, row_count, detail)
        values ('limited', case when limited_by = 'name' then who end, address, caller,
                case when limited_by = 'name' then link end, 1, limited_by);
    end if;
    delete from tulmina_auth.name_turns t
     where t.operator = who and not exists (select from tulmina_auth.failures f
                                             where f.operator = who);
    return 'limited';
end
$$;

-- Run by the recorder once the billing server answered a check: a right
-- password takes its count back, and so does a billing server that could not
-- answer ('unavailable'); a refusal stands, decided.
create or replace function tulmina_auth.answer_check(this_check uuid, answer text, who text,
                                                     address inet, caller integer, link text,
                                                     reason text)
    returns void
    language plpgsql security definer
    set search_path = pg_catalog, pg_temp
as $$
begin
    if answer = 'refused' then
        update tulmina_auth.failures set decided = true where check_id = this_check;
        insert into tulmina_audit.events (event, operator, client_addr, pid, link, detail)
        values ('refused', who, address, caller, link, reason);
    else
        delete from tulmina_auth.failures where check_id = this_check;
        if answer = 'unavailable' then
            insert into tulmina_audit.events (event, operator, client_addr, pid, link, detail)
            values ('billing unavailable', who, address, caller, link, reason);
        end if;
    end if;
end
$$;

-- A row of the audit trail about this connection.
create or replace function tulmina_auth.note(event text, operator text, link text,
                                             detail text default null)
    returns void
    language sql volatile
    as $$ insert into tulmina_audit.events (event, operator, client_addr, pid, link, detail)
          values ($1, $2, pg_catalog.inet_client_addr(), pg_catalog.pg_backend_pid(), $3, $4) $$;

-- The pause before a refused password is answered.
create or replace function tulmina_auth.refusal_pause() returns void
    language sql volatile
    as $$ select pg_catalog.pg_sleep(coalesce(
              (select extract(epoch from l.refusal_pause)::float8 from tulmina_auth.limits l), 1)) $$;

alter function tulmina_auth.refuse() owner to tulmina_links;
alter function tulmina_auth.connection_start() owner to tulmina_links;
alter function tulmina_auth.alive(integer, timestamptz) owner to tulmina_links;
alter function tulmina_auth.sign_ins() owner to tulmina_links;
alter function tulmina_auth.signed_in_links() owner to tulmina_links;
alter function tulmina_auth.count_check(text, inet, uuid, integer, text) owner to tulmina_links;
alter function tulmina_auth.answer_check(uuid, text, text, inet, integer, text, text)
    owner to tulmina_links;
alter function tulmina_auth.holds_link(text) owner to tulmina_links;
alter function tulmina_auth.signed_in() owner to tulmina_links;
alter function tulmina_auth.subscribers_open(name) owner to tulmina_links;
alter function tulmina_auth.subscribers_open_at_planning() owner to tulmina_links;
alter function tulmina_auth.note(text, text, text, text) owner to tulmina_links;
alter function tulmina_auth.refusal_pause() owner to tulmina_links;
revoke all on function tulmina_auth.refuse(), tulmina_auth.connection_start(),
    tulmina_auth.alive(integer, timestamptz), tulmina_auth.sign_ins(),
    tulmina_auth.holds_link(text), tulmina_auth.signed_in(), tulmina_auth.note(text, text, text, text),
    tulmina_auth.refusal_pause(), tulmina_auth.signed_in_links(),
    tulmina_auth.count_check(text, inet, uuid, integer, text),
    tulmina_auth.answer_check(uuid, text, text, inet, integer, text, text)
    from public;
grant execute on function tulmina_auth.holds_link(text), tulmina_auth.signed_in(),
    tulmina_auth.signed_in_links() to tulmina_client;
grant execute on function tulmina_auth.count_check(text, inet, uuid, integer, text),
    tulmina_auth.answer_check(uuid, text, text, inet, integer, text, text) to tulmina_recorder;
grant execute on function tulmina_auth.subscribers_open(name),
    tulmina_auth.subscribers_open_at_planning() to public;
