-- The misuse table: what someone who read the service account out of the
-- program may try, beside a connection an operator signed in on, and what
-- each attempt gets. Every one is refused for what it tried: a privilege, the
-- link functions' own checks, a sign-in it lacks.
\set VERBOSITY terse
-- Another connection of the account, on which ivanova signed in.
select regress.connect_workstation('workstation');
select signed_in from tulmina_loopback.dblink('workstation',
    'select tulmina_link.create_link(''ivanova'', ''ivanova'', ''demo2008'') is not null')
    as t(signed_in boolean);

set session authorization tulmina_svc;
-- the catalog of the links' secrets, and reading around a link
select * from pg_user_mapping;
select * from tulmina_auth.holders where link = 'ivanova';
-- the program's tables: no change but snapshot inserts, no reading of those
drop table atstown;
truncate lst_deb_always;
delete from pays_debs_tmp;
update lst_deb_always set cur_deb = 0;
update atstown set name = 'x';
alter table pays_debs_tmp_r add column x int;
select * from pays_debs_tmp_r;
insert into atstown (name) values ('x');
-- objects anywhere, code planted for other sessions
create table public.x (a int);
create schema evil;
create temp table x (a int);
create function public.upper(text) returns text language sql as 'select $1';
create function tulmina_compat.upper(text) returns text language sql as 'select $1';
create table kna.x (a int);
create view tulmina_link.v as select 1;
-- the server connecting where a workstation asks
create server evil foreign data wrapper postgres_fdw options (host '10.0.0.1', port '5432');
create user mapping for current_user server kna options (user 'x', password 'y');
alter server kna options (set host '10.0.0.1');
drop server kna cascade;
drop user mapping for public server kna;
-- the link functions and the links they guard
alter function tulmina_link.create_link(text, text, text) owner to tulmina_svc;
drop function tulmina_link.drop_link(text);
create or replace function tulmina_link.drop_link(t text) returns void language sql as 'select 1';
alter function tulmina_link.create_link(text, text, text) security invoker;
select tulmina_link.drop_link('kna');
select tulmina_link.create_link('kna', 'x', 'y');
select tulmina_link.create_link('public', 'x', 'y');
select tulmina_link.create_link('a;drop', 'x', 'y');
select tulmina_link.create_link('ok', 'x''y', 'z');
select tulmina_link.create_link('tulmina_auth', 'x', 'y');
select tulmina_link.resume_link('ivanova', 'a guessed token');
select * from tulmina_link.t_operators('ivanova');
select tulmina_link.drop_link('ivanova');
-- the check's own parts, which only the link functions and the recorder call
select tulmina_link.billing_connection('ivanova', 'x');
select tulmina_link.operator_rows('ivanova');
select tulmina_link.let_go_of_check();
select tulmina_auth.count_check('ivanova', null, gen_random_uuid(), 1, 'ivanova');
select tulmina_auth.answer_check(gen_random_uuid(), 'signed in', 'ivanova', null, 1, 'ivanova', null);
select tulmina_auth.record_program_refused(null, 1, 'x');
-- the roles and the settings that keep secrets out of the log
set role tulmina_links;
set role tulmina_owner;
grant tulmina_owner to tulmina_svc;
alter role tulmina_svc reset log_parameter_max_length;
alter role tulmina_svc set log_min_error_statement = 'error';
set log_statement = 'none';
-- the record of signed-in connections, the limits and the audit trail
select * from tulmina_auth.holders;
delete from tulmina_auth.failures;
update tulmina_auth.limits set refusal_pause = '0';
insert into tulmina_auth.holders values ('ivanova', pg_backend_pid(), now(), 'x', null, 'x', now());
select * from tulmina_audit.events;
delete from tulmina_audit.events;
select tulmina_audit.record_run('Анализ', 'x', '1', 1);
select * from tulmina_install.releases;
insert into tulmina_install.releases values ('1.0.0', '0.1');
-- subscriber data, by statements that would let a row through before the
-- check or print it in an error, and snapshot rows
select count(*) from kna.t_users;
select * from kna.t_users where name::int = 1;
select * from (values (1)) v left join kna.t_users t on t.name::int = v.column1;
select (select max(name::int) from kna.t_users);
with u as materialized (select * from kna.t_users) select * from u where name::int = 1;
select 1 from kna.t_users u join kna.o_houses h using (house_id) where u.name::int = 1;
select * from kna.t_users u, lateral (select u.name::int) x;
select phone::int from lst_deb_always;
select * from lst_deb_always where phone::int = 1 or cur_deb > 0;
select name::int from atstown union select 1;
insert into pays_debs_tmp values (1, current_date);
insert into pays_debs_tmp_r select 2, current_date;
-- a report's record, and whether one was recorded, on no sign-in
select tulmina_audit.record_run('Анализ', 'x', '1', 1, 'x', true);
select tulmina_audit.report_recorded('x');
-- storage outside every table, and temporary files without bound
select lo_create(0);
select lo_creat(-1);
select lo_from_bytea(0, 'x');
select lo_import('/etc/hostname');
set temp_file_limit = -1;
alter role tulmina_svc set temp_file_limit = -1;
-- the recorder's way in, and the server side's own records
select tulmina_loopback.recorder_connection();
select tulmina_loopback.dblink_connect('x', 'tulmina_loopback');
select tulmina_install.version_key('1.0');
reset session authorization;

-- The workstation signs out; its link goes.
select count(*) as signed_out from tulmina_loopback.dblink('workstation',
    'select tulmina_link.drop_link(''ivanova'')::text') as t(x text);
select tulmina_loopback.dblink_disconnect('workstation');
select count(*) as links_left from pg_foreign_server where srvname = 'ivanova';
