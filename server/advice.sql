\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- What the install tells the administrator once it is done: it reads, and
-- changes nothing. Uses the helpers of checks.sql.
\pset format unaligned
\pset tuples_only on

-- Workstations sign the service account in by the certificate their package
-- carries: the first line of pg_hba.conf that takes its connections should
-- ask for it.
select pg_catalog.format('install: WARNING: pg_hba.conf line %s ("%s") takes the service account '
                         '%s by %s: a password it sets for itself would lock every workstation '
                         'out. Put "hostssl %s %s <the workstations'' network> cert" above it',
                         h.line, h.rule, :'svc_user', h.method, pg_catalog.current_database(),
                         :'svc_user')
  from pg_temp.hba_line('hostssl', :'svc_user') h
 where h.method <> 'cert';

-- Other databases of this cluster the service account may connect to: the
-- account is public, so each of them is open to anyone with the program. A
-- database counts where the account holds CONNECT and pg_hba.conf has a line
-- that lets it in there, over any address.
select pg_catalog.format('install: the service account %s may connect to database %s as well; '
                         'close it with: revoke connect on database %I from public (and from any '
                         'role the account belongs to), or in pg_hba.conf (line %s lets it in)',
                         :'svc_user', d.datname, d.datname, h.line)
  from pg_catalog.pg_database d,
       lateral (select a.line
                  from (select * from pg_temp.hba_line('hostssl', :'svc_user', d.datname)
                        union all
                        select * from pg_temp.hba_line('hostnossl', :'svc_user', d.datname)) a
                 where a.method <> 'reject'
                 order by a.line
                 limit 1) h
 where d.datallowconn and d.datname <> pg_catalog.current_database()
   and pg_catalog.has_database_privilege(:'svc_user', d.oid, 'connect')
 order by d.datname;
\pset format aligned
\pset tuples_only off
