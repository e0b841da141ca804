\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- Objects that let the program's Oracle statements run as written. The
-- service account's search path puts this schema before pg_catalog.
create schema if not exists tulmina_compat authorization tulmina_owner;
revoke all on schema tulmina_compat from public;
grant usage on schema tulmina_compat to tulmina_client;

-- Oracle concatenation treats null as an empty string. Stable, as concat is:
-- a function no more volatile than its body is inlined into the statement.
create or replace function tulmina_compat.ora_concat(a text, b text) returns text
    language sql stable parallel safe
    as $$ select nullif(pg_catalog.concat(a, b), '') $$;
do $$ begin
    if not exists (select from pg_operator o join pg_namespace n on n.oid = o.oprnamespace
                    where n.nspname = 'tulmina_compat' and o.oprname = '||') then
        create operator tulmina_compat.|| (leftarg = text, rightarg = text,
                                           function = tulmina_compat.ora_concat);
    end if;
end $$;
-- to_date with one argument reads the form the workstations write, whatever
-- the session's date style.
create or replace function tulmina_compat.to_date(text) returns date
    language sql stable parallel safe
    as $$ select pg_catalog.to_date($1, 'DD.MM.YYYY') $$;
-- The dictionary's database links, in capitals: the fixed link, a foreign
-- server, and the links this connection signed in through, which are records
-- of the sign-in (80-links.sql) and go where the fixed link goes. Which
-- operators are signed in elsewhere is not a connection's business. Their
-- options hold no secret.
create or replace view tulmina_compat.all_db_links as
select pg_catalog.upper(pg_catalog.pg_get_userbyid(s.srvowner))::varchar(128) as owner,
       pg_catalog.upper(s.srvname)::varchar(128) as db_link,
       (select o.option_value from pg_catalog.pg_options_to_table(s.srvoptions) o
         where o.option_name = 'dbname')::varchar(128) as host,
       null::date as created
  from pg_catalog.pg_foreign_server s
 where s.srvname = 'kna'
union all
select 'TULMINA_LINKS'::varchar(128), pg_catalog.upper(l.link)::varchar(128),
       (select o.option_value
          from pg_catalog.pg_foreign_server s, pg_catalog.pg_options_to_table(s.srvoptions) o
         where s.srvname = 'kna' and o.option_name = 'dbname')::varchar(128),
       null::date
  from tulmina_auth.signed_in_links() l(link);
alter function tulmina_compat.ora_concat(text, text) owner to tulmina_owner;
alter function tulmina_compat.to_date(text) owner to tulmina_owner;
alter operator tulmina_compat.|| (text, text) owner to tulmina_owner;
alter view tulmina_compat.all_db_links owner to tulmina_owner;
revoke all on function tulmina_compat.ora_concat(text, text), tulmina_compat.to_date(text)
    from public;
grant execute on function tulmina_compat.ora_concat(text, text), tulmina_compat.to_date(text)
    to tulmina_client;
revoke all on tulmina_compat.all_db_links from public;
grant select on tulmina_compat.all_db_links to tulmina_client;
