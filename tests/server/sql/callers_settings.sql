-- The functions the account may call read their bodies in the caller's
-- session: settings it chooses there change nothing of what they do.
\set VERBOSITY terse
set client_min_messages = warning;
update tulmina_auth.limits set refusal_pause = '10 ms';
delete from tulmina_auth.failures;
delete from tulmina_audit.events where event = 'program refused';

set session authorization tulmina_svc;
set standard_conforming_strings = off;
set escape_string_warning = off;
set search_path = pg_temp, public;
set datestyle = 'SQL, MDY';
set bytea_output = 'escape';
select tulmina_link.server_side('99.0.0') is not null as served;
select tulmina_link.create_link('petrov', 'petrov', 'wrong') is null as refused;
select tulmina_link.create_link('petrov', 'petrov', 'petrov77') is not null as signed_in;
select count(*) from tulmina_link.t_operators('petrov') where login_name = 'PETROV';
select tulmina_link.drop_link('petrov');
-- A program that names no release, or one older than the server side serves,
-- is refused; the refusals of one address are recorded once a minute.
do $$
declare
    program text;
begin
    foreach program in array array['1x1', '0.9.9', '', null, '1.0.0.0.0', repeat('9', 100)] loop
        begin
            perform tulmina_link.server_side(program);
            raise warning 'served %', program;
        exception when sqlstate 'TLVER' then
            null;
        end;
    end loop;
end
$$;
reset session authorization;
select count(*) as recorded, min(detail) as detail
  from tulmina_audit.events where event = 'program refused';

delete from tulmina_auth.failures;
update tulmina_auth.limits set refusal_pause = '1 second';
