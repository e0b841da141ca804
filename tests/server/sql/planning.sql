-- On a connection where nobody signed in, a statement on a relation that
-- holds subscriber or settlement data is refused when it is planned: with the
-- same error whether a row matches it or not, on a server with an index on
-- every column and fresh statistics; EXPLAIN too, so that no estimate tells
-- the data.
\set VERBOSITY terse
insert into atstown values ('Тест-Маркер', 2799999900960, 2799999900000, 'Тест', '421996');
insert into lst_deb_always values ('4219960001', -77, 996001, 2799999900960, 2799999900000, 'N',
                                   '2001-01-01');
-- An index on every column, as a site may keep them.
do $$
declare
    t text;
    c text;
begin
    for t, c in select r.t, u.c from (values
                    ('lst_deb_always', array['phone', 'user_id', 'date_on', 'cur_deb', 'town_id',
                                             'id_territory', 'iscorp']),
                    ('atstown', array['name', 'town_id', 'id_territory', 'name_terr', 'atskod'])
                ) r(t, cs), unnest(r.cs) u(c) loop
        execute format('create index planning_%s_%s on %I (%I)', t, c, t, c);
    end loop;
end
$$;
analyze atstown, lst_deb_always;
-- What a statement got, run as the caller: its row count, or its error.
create function pg_temp.answer(statement text) returns text
    language plpgsql as $$
declare
    n bigint;
begin
    execute statement;
    get diagnostics n = row_count;
    return format('answered %s rows', n);
exception when others then
    return sqlstate || ': ' || sqlerrm;
end $$;

set session authorization tulmina_svc;
-- Each statement with a value a row holds and one no row holds, as it is,
-- explained, and explained and run: one answer for all six.
select s.name, count(*) as statements, string_agg(distinct a.answer, ' | ') as answers
  from (values
    ('a phone', 'select 1 from lst_deb_always where phone = %L', '4219960001', '4219960999'),
    ('a user''s debt', 'select cur_deb from lst_deb_always where user_id = %s', '996001', '996999'),
    ('a range of connection dates',
     'select count(*) from lst_deb_always where date_on between %1$L and %1$L', '2001-01-01',
     '1901-01-01'),
    ('nothing to fetch', 'select * from lst_deb_always where phone = %L limit 0', '4219960001',
     '4219960999'),
    ('an exchange code', 'select exists (select from atstown where atskod = %L)', '421996',
     '999999'),
    ('a left join from values',
     'select v from (values (%s::bigint)) x(v) left join lst_deb_always d on d.user_id = x.v '
     'where d.user_id is not null', '996001', '996999'),
    ('a subscriber through the fixed link', 'select 1 from kna.t_users where user_id = %s',
     '996001', '996999'),
    ('a street through the fixed link',
     'select count(*) from kna.o_houses where house_id = %s or false',
     '(select min(house_id) from kna.o_houses)', '-1')) s(name, statement, present, absent),
       unnest(array['', 'explain ', 'explain analyze ']) p,
       unnest(array[s.present, s.absent]) v,
       lateral (select pg_temp.answer(p || format(s.statement, v)) as answer) a
 group by s.name
 order by s.name;
-- What the planner keeps of the phones: nothing to read back.
select count(*) as statistics from pg_stats
 where tablename in ('lst_deb_always', 'atstown', 't_users');
reset session authorization;

do $$
declare
    i text;
begin
    for i in select indexname from pg_indexes where indexname like 'planning\_%' loop
        execute format('drop index %I', i);
    end loop;
end
$$;
delete from lst_deb_always where user_id = 996001;
delete from atstown where town_id = 2799999900960;
