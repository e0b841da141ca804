-- Checks over the whole catalogue of a prepared database.

-- Every security-definer function pins its search path: none runs a caller's
-- function or operator in its owner's name. Those of the extensions (dblink's
-- connect without a password) no role of Tulmina's may call.
select p.oid::regprocedure as unpinned
  from pg_proc p
 where p.prosecdef
   and not exists (select from unnest(p.proconfig) c where c like 'search\_path=%')
   and not exists (select from pg_depend d where d.classid = 'pg_proc'::regclass
                                             and d.objid = p.oid and d.deptype = 'e')
 order by 1;
select p.oid::regprocedure as extension_function, r.rolname,
       has_function_privilege(r.oid, p.oid, 'execute') as execute
  from pg_proc p
  join pg_depend d on d.classid = 'pg_proc'::regclass and d.objid = p.oid and d.deptype = 'e',
       pg_roles r
 where p.prosecdef and r.rolname like 'tulmina%'
 order by p.oid::regprocedure::text, 2;

-- The objects of Tulmina's schemas belong to its roles that nobody logs in as
-- (the extensions' own, to the superuser who made them).
select format('%s %I.%I', case c.relkind when 'r' then 'table' when 'v' then 'view'
                               when 'f' then 'foreign table' when 'i' then 'index'
                               else c.relkind::text end, n.nspname, c.relname) as object,
       pg_get_userbyid(c.relowner) as owner
  from pg_class c join pg_namespace n on n.oid = c.relnamespace
 where (n.nspname like 'tulmina%' or n.nspname = 'kna')
   and pg_get_userbyid(c.relowner) not in ('tulmina_owner', 'tulmina_links')
   and not exists (select from pg_depend d where d.classid = 'pg_type'::regclass
                                             and d.objid = c.reltype and d.deptype = 'e')
union all
select p.oid::regprocedure::text, pg_get_userbyid(p.proowner)
  from pg_proc p join pg_namespace n on n.oid = p.pronamespace
 where n.nspname like 'tulmina%'
   and pg_get_userbyid(p.proowner) not in ('tulmina_owner', 'tulmina_links')
   and not exists (select from pg_depend d where d.classid = 'pg_proc'::regclass
                                             and d.objid = p.oid and d.deptype = 'e')
 order by 1;
select r.rolname, r.rolcanlogin
  from pg_roles r
 where r.rolname in ('tulmina_owner', 'tulmina_links', 'tulmina_client', 'tulmina_auditor')
 order by 1;

-- Nothing stored ties the database to this cluster's socket folder or port:
-- the loopback server and its mapping name neither.
select s.srvname, s.srvoptions from pg_foreign_server s where s.srvname = 'tulmina_loopback';
select array(select o.option_name from pg_user_mappings m, pg_options_to_table(m.umoptions) o
              where m.srvname = 'tulmina_loopback' order by 1) as mapping_options;

-- The recorder's password is kept as a verifier of one iteration.
select split_part(rolpassword, ':', 1) as verifier
  from pg_authid where rolname = 'tulmina_recorder';

-- The release recorded, and the oldest program it serves.
select oldest_program from tulmina_install.releases order by installed_at desc limit 1;
select tulmina_install.version_key(v) as key
  from unnest(array['1.1.0', '10.2', '1.1.0.7', '1.a', '', '1..1', '1.0.0.0.0']) v;
