-- What the SQL suite's tests share, made in their database before they run.
-- psql variable: svc_password, the service account's.
create schema regress;
-- Another workstation: a connection of the service account, by name, over
-- this server's socket.
select format($f$
create function regress.connect_workstation(connection text) returns text
    language sql as $$
    select tulmina_loopback.dblink_connect(connection, format(
               'host=%%s port=%%s dbname=%%s user=tulmina_svc password=%s',
               split_part(current_setting('unix_socket_directories'), ',', 1),
               current_setting('port'), current_database())) $$
$f$, :'svc_password') \gexec
