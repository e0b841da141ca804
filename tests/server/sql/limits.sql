-- Wrong passwords are counted by the server: five in a minute for one
-- operator name, or from one client address, and the next check is not made,
-- the right password's neither; a right password after a mistyped one signs
-- in at once. The refusal's pause is this database's own, short.
\set VERBOSITY terse
set client_min_messages = warning;
update tulmina_auth.limits set refusal_pause = '10 ms';
-- Events of the audit trail since a mark, in order.
create function pg_temp.events_since(mark timestamptz) returns text
    language sql as $$ select string_agg(event, ' ' order by at) from tulmina_audit.events
                        where at >= mark $$;
-- The sign-ins through a link as they stand: each record's version.
create function pg_temp.link_state(link text) returns text
    language sql as $$ select string_agg(h.xmin::text || ' ' || h.pid, ', ' order by h.pid)
                         from tulmina_auth.holders h where h.link = link $$;

-- One mistyped password, then the right one.
delete from tulmina_auth.failures;
select clock_timestamp() as mark \gset
set session authorization tulmina_svc;
select tulmina_link.create_link('petrov', 'petrov', 'mistyped') is null as refused;
select tulmina_link.create_link('petrov', 'petrov', 'petrov77') is not null as signed_in;
select tulmina_link.drop_link('petrov');
reset session authorization;
select pg_temp.events_since(:'mark');
select count(*) as counted from tulmina_auth.failures;

-- Five wrong passwords for one name, while another workstation is signed in
-- under it: no sixth check, not even of the right password, and that
-- workstation's link stays as it was.
delete from tulmina_auth.failures;
select regress.connect_workstation('workstation');
select signed_in from tulmina_loopback.dblink('workstation',
    'select tulmina_link.create_link(''petrov'', ''petrov'', ''petrov77'') is not null')
    as t(signed_in boolean);
select pg_temp.link_state('petrov') as link_before \gset
select clock_timestamp() as mark \gset
set session authorization tulmina_svc;
select tulmina_link.create_link('petrov', 'petrov', 'wrong-' || i) is null as refused
  from generate_series(1, 5) i;
select tulmina_link.create_link('petrov', 'petrov', 'petrov77') is null as held_back;
select tulmina_auth.signed_in();
reset session authorization;
select pg_temp.events_since(:'mark');
select pg_temp.link_state('petrov') = :'link_before' as link_unchanged;
-- A minute on, the right password signs in again.
update tulmina_auth.failures set at = at - interval '61 seconds';
set session authorization tulmina_svc;
select tulmina_link.create_link('petrov', 'petrov', 'petrov77') is not null as signed_in;
select tulmina_link.drop_link('petrov');
reset session authorization;

-- Five wrong passwords from one address, under five names: the right password
-- of a sixth from there is held back too.
delete from tulmina_auth.failures;
select clock_timestamp() as mark \gset
set session authorization tulmina_svc;
select tulmina_link.create_link('guess' || i, 'guess' || i, 'wrong') is null as refused
  from generate_series(1, 5) i;
select tulmina_link.create_link('ivanova', 'ivanova', 'demo2008') is null as held_back;
reset session authorization;
select pg_temp.events_since(:'mark');
select operator, count(*) from tulmina_auth.failures group by 1 order by 1;

select count(*) as signed_out from tulmina_loopback.dblink('workstation',
    'select tulmina_link.drop_link(''petrov'')::text') as t(x text);
select tulmina_loopback.dblink_disconnect('workstation');
delete from tulmina_auth.failures;
update tulmina_auth.limits set refusal_pause = '1 second';
