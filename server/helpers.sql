\if :{?tulmina_install}
\else
\echo This file is one step of tulmina-server-install (server/install): run that instead.
\quit
\endif

-- The install's checks and helpers, as functions of its own session
-- (pg_temp), made before its one transaction begins: a failure raises with
-- what to do, and the transaction then changes nothing. What the install
-- makes is checked where it is made (the recorder's way in, the billing
-- server as the fixed link reaches it), inside the transaction.

-- What the server must be, and where the install found the database: the
-- transaction's first step, which also keeps any other install out until it ends.
create function pg_temp.require_prerequisites(from_version text) returns void
    language plpgsql
as $$
declare
    found_version text;
begin
    if not (select r.rolsuper from pg_catalog.pg_roles r where r.rolname = current_user) then
        raise exception 'install: run it as a superuser of the reporting server (% is not one)',
            current_user;
    end if;
    if pg_catalog.current_setting('server_version_num')::integer < 150000 then
        raise exception 'install: the reporting server runs PostgreSQL %; Tulmina needs 15 or later',
            pg_catalog.current_setting('server_version');
    end if;
    if (select count(*) from pg_catalog.pg_available_extensions
         where name in ('dblink', 'postgres_fdw')) < 2 then
        raise exception 'install: the server lacks the extensions dblink and postgres_fdw; '
                        'install the server''s contrib modules (Debian: postgresql-contrib)';
    end if;
    if pg_catalog.current_setting('ssl') <> 'on' then
        raise exception 'install: the reporting server does not speak TLS (ssl = off); '
                        'workstations connect over TLS only: set ssl = on with the server''s '
                        'certificate, then run the install again';
    end if;
    perform pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext('tulmina install'));
    found_version := pg_temp.installed_version();
    if found_version is distinct from nullif(from_version, '') then
        raise exception 'install: the database changed while the install began (it is at %); '
                        'run the install again', coalesce(found_version, 'no version');
    end if;
end
$$;

-- The release of the server side the database is on: null where it has none,
-- 1.0.0 for the builds that kept no version.
create function pg_temp.installed_version() returns text
    language plpgsql stable
as $$
declare
    found_version text;
begin
    if pg_catalog.to_regclass('tulmina_install.releases') is not null then
        execute 'select r.version from tulmina_install.releases r order by r.installed_at desc limit 1'
           into found_version;
    elsif pg_catalog.to_regnamespace('tulmina_link') is not null then
        found_version := '1.0.0';
    end if;
    return found_version;
end
$$;

-- The first line of pg_hba.conf that a connection of that type to this
-- database as that role meets, as the file reads now; null where none does.
-- Names in files (@file) are taken to match.
create function pg_temp.hba_line(connection_type text, role_name name,
                                 database_name name default pg_catalog.current_database())
    returns table (line integer, rule text, method text)
    language sql stable
as $$
    select r.line_number,
           pg_catalog.concat_ws(' ', r.type, pg_catalog.array_to_string(r.database, ','),
                                pg_catalog.array_to_string(r.user_name, ','), r.address,
                                r.netmask, r.auth_method),
           r.auth_method
      from pg_catalog.pg_hba_file_rules r
     where r.error is null
       and (r.type = connection_type
            or (connection_type <> 'local' and r.type = 'host'))
       and exists (select from pg_catalog.unnest(r.database) d
                    where d in ('all', database_name) or d like '@%'
                       or (d = 'sameuser' and database_name = role_name)
                       or (d = 'samerole' and pg_catalog.to_regrole(database_name) is not null
                           and pg_catalog.pg_has_role(role_name, database_name, 'member')))
       and exists (select from pg_catalog.unnest(r.user_name) u
                    where u in ('all', role_name) or u like '@%'
                       or (u like '+%' and pg_catalog.to_regrole(pg_catalog.substr(u, 2)) is not null
                           and pg_catalog.pg_has_role(role_name, pg_catalog.substr(u, 2),
                                                      'member')))
     order by r.line_number
     limit 1
$$;

-- The link role reaches this database as the recorder, as a sign-in's check
-- does; else the install stops with the server's reason and the line
-- pg_hba.conf needs.
create function pg_temp.require_recorder() returns void
    language plpgsql
as $$
declare
    reason text;
    advice text;
    wanted text := pg_catalog.format('local %s tulmina_recorder scram-sha-256',
                                     pg_catalog.current_database());
    first record;
begin
    begin
        set local role tulmina_links;
        perform tulmina_loopback.dblink_connect('tulmina_install_check',
                                                tulmina_loopback.recorder_connection());
        perform tulmina_loopback.dblink_disconnect('tulmina_install_check');
        reset role;
        return;
    exception when others then
        get stacked diagnostics reason = pg_exception_detail;
        reason := pg_catalog.btrim(coalesce(nullif(reason, ''), sqlerrm));
    end;
    select * into first from pg_temp.hba_line('local', 'tulmina_recorder');
    if first.line is null then
        advice := pg_catalog.format('no line of pg_hba.conf lets it in: add "%s" above the other '
                                    '"local" lines', wanted);
    elsif first.method not in ('scram-sha-256', 'md5', 'password') then
        advice := pg_catalog.format('pg_hba.conf line %s ("%s") takes its connection before any '
                                    'line that asks its password: put "%s" above line %s',
                                    first.line, first.rule, wanted, first.line);
    else
        advice := pg_catalog.format('pg_hba.conf line %s ("%s") lets it in as the file reads '
                                    'now: if the file was changed, reload the server '
                                    '(select pg_reload_conf())', first.line, first.rule);
    end if;
    raise exception 'install: the link functions cannot reach this database as tulmina_recorder '
                    '(the server said: %); %; then run the install again. Nothing was changed.',
                    reason, advice;
end
$$;

-- The billing server answers the fixed link's account, with the six tables
-- the reports read, before the link is made.
create function pg_temp.require_billing(connection text, account text, billing_schema text)
    returns void
    language plpgsql
as $$
declare
    reason text;
    missing text;
begin
    begin
        perform tulmina_loopback.dblink_connect('tulmina_install_billing', connection);
    exception when others then
        get stacked diagnostics reason = pg_exception_detail;
        raise exception 'install: the billing server cannot be reached as % (the server said: %); '
                        'check --billing-host, --billing-port, --billing-db, --billing-ca and '
                        'the password, and that the billing server''s pg_hba.conf lets % in '
                        'from this server''s address. Nothing was changed.',
            account, pg_catalog.btrim(coalesce(nullif(reason, ''), sqlerrm)), account;
    end;
    select m into missing
      from tulmina_loopback.dblink('tulmina_install_billing', pg_catalog.format(
               'select pg_catalog.string_agg(t, '', '' order by t) from pg_catalog.unnest('
               'array[''t_town_type'', ''t_town'', ''t_street_type'', ''t_streets_ref'', '
               '''o_houses'', ''t_users'']) t where pg_catalog.to_regclass(%L || ''.'' || t) '
               'is null or not pg_catalog.has_table_privilege(pg_catalog.to_regclass(%L || '
               '''.'' || t), ''select'')', pg_catalog.quote_ident(billing_schema),
               pg_catalog.quote_ident(billing_schema))) as r(m text);
    perform tulmina_loopback.dblink_disconnect('tulmina_install_billing');
    if missing is not null then
        raise exception 'install: the billing account % cannot read %.% on the billing server; '
                        'grant it select on t_town_type, t_town, t_street_type, t_streets_ref, '
                        'o_houses and t_users there. Nothing was changed.',
            account, billing_schema, missing;
    end if;
end
$$;

-- The SCRAM verifier of a password, of one iteration: the recorder's
-- password is random, and the 4096 iterations the server would choose, which
-- slow the guessing of passwords people choose, would cost each sign-in's
-- check several milliseconds of key stretching.
create function pg_temp.padded_key(k bytea, pad integer) returns bytea
    language sql immutable
    as $$ select pg_catalog.decode(pg_catalog.string_agg(pg_catalog.lpad(pg_catalog.to_hex(
                     case when i < pg_catalog.length(k) then pg_catalog.get_byte(k, i) else 0 end
                     # pad), 2, '0'), '' order by i), 'hex')
            from pg_catalog.generate_series(0, 63) i $$;
-- HMAC-SHA-256 (RFC 2104) under a key of at most 64 bytes.
create function pg_temp.hmac_sha256(k bytea, m bytea) returns bytea
    language sql immutable
    as $$ select pg_catalog.sha256(pg_temp.padded_key(k, 92)
                                   || pg_catalog.sha256(pg_temp.padded_key(k, 54) || m)) $$;
create function pg_temp.scram_verifier(password text) returns text
    language sql volatile
as $$
    select pg_catalog.format('SCRAM-SHA-256$1:%s$%s:%s', pg_catalog.encode(salt, 'base64'),
               pg_catalog.encode(pg_catalog.sha256(pg_temp.hmac_sha256(salted, 'Client Key')),
                                 'base64'),
               pg_catalog.encode(pg_temp.hmac_sha256(salted, 'Server Key'), 'base64'))
      from (select salt, pg_temp.hmac_sha256(pg_catalog.convert_to(password, 'UTF8'),
                                             salt || '\x00000001'::bytea) as salted
              from (select pg_catalog.decode(pg_catalog.replace(
                               pg_catalog.gen_random_uuid()::text, '-', ''), 'hex') as salt) r) k
$$;
