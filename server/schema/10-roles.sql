\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- Roles, the service account and what the database allows it.
--
-- tulmina_owner owns the objects; tulmina_links owns the link functions, every
-- per-user link and the record of signed-in connections; tulmina_client holds
-- what the program may do; tulmina_auditor reads the audit trail (a site
-- grants it to its administrators). None of them logs in. The service account
-- is a member of tulmina_client only.
--
-- Every workstation holds the service account, so whatever it can do alone
-- is harmless: it owns nothing, changes nothing, and reads no subscriber data
-- (names, phones, addresses, debts) and no settlement of the network. Those
-- open only on a connection where an operator has signed in with their own
-- billing password (40-auth.sql, 80-links.sql).
select format('create role %I nologin', r)
  from unnest(array['tulmina_owner', 'tulmina_links', 'tulmina_client', 'tulmina_auditor']) r
 where not exists (select from pg_roles where rolname = r) \gexec
select format('create role %I login', :'svc_user')
 where not exists (select from pg_roles where rolname = :'svc_user') \gexec
alter role :"svc_user" login nosuperuser nocreatedb nocreaterole inherit noreplication nobypassrls
    password :'svc_password';
reassign owned by :"svc_user" to tulmina_owner;
grant tulmina_client to :"svc_user";
-- The link functions tell a live connection from an ended one by its start
-- time, which the activity view shows only to this role's members; they read
-- the server's socket folder, a setting only such members may read, to reach
-- this database from inside (20-recorder.sql).
grant pg_read_all_stats, pg_read_all_settings to tulmina_links;

-- What the service account's sessions rely on, and what keeps the links'
-- passwords out of the server log. Defaults the account may have set for
-- itself are cleared first: a login role may set its own defaults of every
-- setting a user may change (a PostgreSQL rule), so running the install again
-- mends what it did to its sessions.
--   log_parameter_max_length and log_min_error_statement are superuser
--     settings: the account can change them neither in its sessions nor in
--     its defaults.
--   log_parameter_max_length_on_error is a user setting: the account may
--     raise it in its defaults or a session of its own. The program sets it
--     to 0 in its connection options, which go before role defaults, so no
--     default the account sets can put the values of the program's failing
--     statements into the log.
-- Defaults the account gave itself are cleared, and named.
\pset format unaligned
\pset tuples_only on
select format('install: clearing the setting %s that the service account gave itself', c)
  from pg_catalog.pg_db_role_setting s, unnest(s.setconfig) c
 where s.setrole = (select r.oid from pg_catalog.pg_roles r where r.rolname = :'svc_user')
   and split_part(c, '=', 1) not in ('search_path', 'DateStyle', 'client_min_messages',
                                     'log_parameter_max_length',
                                     'log_parameter_max_length_on_error',
                                     'log_min_error_statement', 'temp_file_limit');
\pset format aligned
\pset tuples_only off
alter role :"svc_user" reset all;
select format('alter role %I in database %I reset all', :'svc_user', current_database()) \gexec
alter role :"svc_user" set search_path = tulmina_compat, pg_catalog, public;
alter role :"svc_user" set datestyle = 'German, DMY';
alter role :"svc_user" set client_min_messages = warning;
alter role :"svc_user" set log_parameter_max_length = 0;
alter role :"svc_user" set log_parameter_max_length_on_error = 0;
alter role :"svc_user" set log_min_error_statement = panic;
-- A sort or hash the account asks for spills to disk only so far: a
-- superuser's setting, which the account cannot change for itself.
alter role :"svc_user" set temp_file_limit = '1GB';

-- The database: nobody but its owner creates anything in it.
select format('revoke create, temporary on database %I from public', current_database()) \gexec
select format('grant connect on database %I to tulmina_client', current_database()) \gexec
revoke create on schema public from public;
grant usage on schema public to tulmina_client;

create extension if not exists postgres_fdw;
revoke usage on foreign data wrapper postgres_fdw from public;

-- Large objects would be storage the account owns outside every table's
-- rules, and a way to fill the disk: none are made in this database.
revoke execute on function pg_catalog.lo_creat(integer), pg_catalog.lo_create(oid),
    pg_catalog.lo_from_bytea(oid, bytea), pg_catalog.lo_put(oid, bigint, bytea),
    pg_catalog.lo_import(text), pg_catalog.lo_import(text, oid),
    pg_catalog.lowrite(integer, bytea)
    from public;
