-- Nothing a caller's transaction holds delays another sign-in: a connection
-- keeps its transaction open after a refused check, while the limits' own
-- rows wait for their clean-up, and right passwords of another name and of
-- the same name sign in at once. A flood of made-up names from one address
-- leaves bounded rows: five counted checks, one row for all it held back.
\set VERBOSITY terse
set client_min_messages = warning;
update tulmina_auth.limits set refusal_pause = '10 ms';
delete from tulmina_auth.failures;
delete from tulmina_auth.name_turns;
-- Failures more than a minute old, which the next check clears away.
insert into tulmina_auth.failures (at, operator, decided)
select clock_timestamp() - interval '2 minutes', 'oldname' || i, true from generate_series(1, 3) i;
insert into tulmina_auth.name_turns select 'oldname' || i from generate_series(1, 3) i;

select regress.connect_workstation('holder');
select tulmina_loopback.dblink_exec('holder', 'begin');
select refused from tulmina_loopback.dblink('holder',
    'select tulmina_link.create_link(''zr2'', ''junkname2'', ''y'') is null') as t(refused boolean);

set session authorization tulmina_svc;
set statement_timeout = '2s';
select tulmina_link.create_link('petrov', 'petrov', 'petrov77') is not null as signed_in;
select tulmina_link.drop_link('petrov');
select tulmina_link.create_link('junkname2', 'junkname2', 'y') is null as refused;
reset statement_timeout;
reset session authorization;
select tulmina_loopback.dblink_exec('holder', 'commit');
select tulmina_loopback.dblink_disconnect('holder');
select count(*) as old_failures_left from tulmina_auth.failures where operator like 'oldname%';

-- The flood. (The limits' rows of the tests before go first: held-back checks
-- of an address are one row a minute.)
delete from tulmina_auth.failures;
delete from tulmina_audit.events where event = 'limited';
select clock_timestamp() as mark \gset
set session authorization tulmina_svc;
select count(*) filter (where tulmina_link.create_link('made' || i, 'made' || i, 'x') is null)
       as refused
  from generate_series(1, 40) i;
reset session authorization;
select event, operator, case when event = 'limited' then detail end as limit_reached, count(*),
       sum(row_count) as held_back
  from tulmina_audit.events where at >= :'mark' group by 1, 2, 3 order by 1, 2;
select count(*) as failures from tulmina_auth.failures;
select count(*) as name_turns from tulmina_auth.name_turns;

delete from tulmina_auth.failures;
update tulmina_auth.limits set refusal_pause = '1 second';
