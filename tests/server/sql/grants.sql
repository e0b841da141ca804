-- The grant table: everything the service account, which every workstation
-- carries, may do in a database the install prepared, before any operator has
-- signed in. A privilege more is a finding; one less breaks the program.

-- The roles it acts as, and what they are.
select r.rolname, r.rolsuper, r.rolinherit, r.rolcreaterole, r.rolcreatedb, r.rolcanlogin,
       r.rolreplication, r.rolbypassrls
  from pg_roles r
 where pg_has_role('tulmina_svc', r.oid, 'member')
 order by 1;

-- The settings its sessions start with.
select c as setting
  from pg_db_role_setting s, unnest(s.setconfig) c
 where s.setrole = 'tulmina_svc'::regrole
 order by 1;

-- The database.
select has_database_privilege('tulmina_svc', current_database(), 'connect') as connect,
       has_database_privilege('tulmina_svc', current_database(), 'create') as "create",
       has_database_privilege('tulmina_svc', current_database(), 'temporary') as temporary;

-- Schemas it may use or create in (but the suite's own helpers').
select n.nspname,
       has_schema_privilege('tulmina_svc', n.oid, 'usage') as usage,
       has_schema_privilege('tulmina_svc', n.oid, 'create') as "create"
  from pg_namespace n
 where n.nspname not like 'pg\_%' and n.nspname not in ('information_schema', 'regress')
 order by 1;

-- Relations outside the system's, with what it may do on each (in schemas it
-- may use).
select format('%I.%I', n.nspname, c.relname) as relation, c.relkind,
       array_to_string(p.privileges, ' ') as may
  from pg_class c
  join pg_namespace n on n.oid = c.relnamespace,
       lateral (select array_agg(x order by x) as privileges
                  from unnest(array['select', 'insert', 'update', 'delete', 'truncate',
                                    'references', 'trigger']) x
                 where has_table_privilege('tulmina_svc', c.oid, x)) p
 where n.nspname not like 'pg\_%' and n.nspname <> 'information_schema'
   and c.relkind in ('r', 'v', 'm', 'f', 'p', 'S')
   and has_schema_privilege('tulmina_svc', n.oid, 'usage')
 order by 1;

-- Columns it may read or write in tables where it holds no such privilege
-- on the whole table.
select format('%I.%I', n.nspname, c.relname) as relation, a.attname,
       has_column_privilege('tulmina_svc', c.oid, a.attnum, 'select') as "select",
       has_column_privilege('tulmina_svc', c.oid, a.attnum, 'update') as update
  from pg_attribute a
  join pg_class c on c.oid = a.attrelid
  join pg_namespace n on n.oid = c.relnamespace
 where n.nspname not like 'pg\_%' and n.nspname <> 'information_schema'
   and a.attnum > 0 and not a.attisdropped
   and has_schema_privilege('tulmina_svc', n.oid, 'usage')
   and ((has_column_privilege('tulmina_svc', c.oid, a.attnum, 'select')
         and not has_table_privilege('tulmina_svc', c.oid, 'select'))
        or (has_column_privilege('tulmina_svc', c.oid, a.attnum, 'update')
            and not has_table_privilege('tulmina_svc', c.oid, 'update')))
 order by 1, 2;

-- Functions outside the system's a role may call (in schemas it may use).
create function pg_temp.callable(role name)
    returns table (function regprocedure, security_definer boolean)
    language sql as $$
    select p.oid::regprocedure, p.prosecdef
      from pg_proc p join pg_namespace n on n.oid = p.pronamespace
     where n.nspname not like 'pg\_%' and n.nspname <> 'information_schema'
       and has_schema_privilege(role, n.oid, 'usage')
       and has_function_privilege(role, p.oid, 'execute')
     order by p.oid::regprocedure::text $$;
select * from pg_temp.callable('tulmina_svc');

-- Foreign data wrappers and servers.
select w.fdwname, has_foreign_data_wrapper_privilege('tulmina_svc', w.oid, 'usage') as usage
  from pg_foreign_data_wrapper w order by 1;
select s.srvname, has_server_privilege('tulmina_svc', s.oid, 'usage') as usage
  from pg_foreign_server s order by 1;

-- Large objects it may not make.
select f as function, has_function_privilege('tulmina_svc', f, 'execute') as execute
  from unnest(array['pg_catalog.lo_creat(integer)', 'pg_catalog.lo_create(oid)',
                    'pg_catalog.lo_from_bytea(oid, bytea)', 'pg_catalog.lo_import(text)',
                    'pg_catalog.lo_import(text, oid)', 'pg_catalog.lo_put(oid, bigint, bytea)',
                    'pg_catalog.lowrite(integer, bytea)']) f
 order by 1;

-- The recorder logs in from the link functions only, and may do nothing but
-- record a check.
select r.rolname, r.rolsuper, r.rolinherit, r.rolcanlogin, r.rolconnlimit > 0 as limited
  from pg_roles r
 where pg_has_role('tulmina_recorder', r.oid, 'member')
 order by 1;
select format('%I.%I', n.nspname, c.relname) as relation,
       array_to_string(p.privileges, ' ') as may
  from pg_class c
  join pg_namespace n on n.oid = c.relnamespace,
       lateral (select array_agg(x order by x) as privileges
                  from unnest(array['select', 'insert', 'update', 'delete', 'truncate']) x
                 where has_table_privilege('tulmina_recorder', c.oid, x)
                    or (x in ('select', 'update')
                        and has_any_column_privilege('tulmina_recorder', c.oid, x))) p
 where n.nspname like 'tulmina%' and p.privileges is not null
 order by 1;
select * from pg_temp.callable('tulmina_recorder');
