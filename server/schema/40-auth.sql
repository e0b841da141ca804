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
create table if not exists tulmina_auth.holders (
    link          text        not null,
    pid           integer     not null,
    backend_start timestamptz not null,
    operator      text        not null,
    client_addr   inet,
    token_hash    bytea       not null,
    signed_at     timestamptz not null default pg_catalog.now(),
    primary key (link, pid, backend_start)
);
create index if not exists holders_connection on tulmina_auth.holders (pid, backend_start);
-- Failed checks of a billing password in the last minute, for the limits. A
-- check counts as failed from before it is made; its success takes it back.
-- A refusal the billing server gave is decided; a check another connection
-- is making this moment is no failure yet: right passwords checked at once
-- from one address hold none back. A check its connection broke off counts at
-- once, and any after ten seconds.
create table if not exists tulmina_auth.failures (
    at          timestamptz not null default pg_catalog.clock_timestamp(),
    operator    text        not null,
    client_addr inet,
    check_id    uuid,
    decided     boolean     not null default false,
    pid         integer
);
-- One row per operator name that a billing check was made for: checks of one
-- name take turns on its row. The account can neither read nor lock it, so
-- nothing it takes holds up a sign-in (an advisory lock anyone may take).
create table if not exists tulmina_auth.name_turns (
    operator text primary key
);
-- A link whose creation a connection asked for and was refused: the drop that
-- the sign-in sends after it finds nothing to drop, once.
create table if not exists tulmina_auth.refused (
    link          text        not null,
    pid           integer     not null,
    backend_start timestamptz not null,
    primary key (link, pid, backend_start)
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
alter table tulmina_auth.refused owner to tulmina_links;
alter table tulmina_auth.name_turns owner to tulmina_links;
alter table tulmina_auth.limits owner to tulmina_links;
revoke all on tulmina_auth.holders, tulmina_auth.failures, tulmina_auth.refused,
    tulmina_auth.name_turns, tulmina_auth.limits from public;
-- A check's count, and nothing else, through the link functions' own connection.
grant usage on schema tulmina_auth to tulmina_recorder;
grant insert on tulmina_auth.failures to tulmina_recorder;
grant select (at, operator, client_addr, check_id, decided, pid), update (decided), delete
    on tulmina_auth.failures to tulmina_recorder;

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
      join pg_catalog.pg_foreign_server s on s.srvname = h.link
     where h.pid = pg_catalog.pg_backend_pid() and h.backend_start = tulmina_auth.connection_start()
     order by h.signed_at desc
$$;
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
alter function tulmina_auth.holds_link(text) owner to tulmina_links;
alter function tulmina_auth.signed_in() owner to tulmina_links;
alter function tulmina_auth.subscribers_open(name) owner to tulmina_links;
alter function tulmina_auth.subscribers_open_at_planning() owner to tulmina_links;
alter function tulmina_auth.note(text, text, text, text) owner to tulmina_links;
alter function tulmina_auth.refusal_pause() owner to tulmina_links;
revoke all on function tulmina_auth.refuse(), tulmina_auth.connection_start(),
    tulmina_auth.alive(integer, timestamptz), tulmina_auth.sign_ins(),
    tulmina_auth.holds_link(text), tulmina_auth.signed_in(), tulmina_auth.note(text, text, text, text),
    tulmina_auth.refusal_pause()
    from public;
grant execute on function tulmina_auth.holds_link(text), tulmina_auth.signed_in()
    to tulmina_client;
grant execute on function tulmina_auth.subscribers_open(name),
    tulmina_auth.subscribers_open_at_planning() to public;
