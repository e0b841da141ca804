/*
 * Helpers that reach the test databases directly as the superuser, outside the program's own
 * connection. run() uses one named connection per database, made on first use and reopened when
 * closed, and retries a failed statement once on a fresh connection. exec(), column() and scalar()
 * build on run(). The guard classes change the reporting database in their constructor and undo
 * the change in their destructor, so the object's lifetime bounds the injected fault.
 */
#include "tests/support/TestDb.h"

#include "data/PrivateKeyCopy.h"
#include "data/fmCommonDM.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <stdexcept>

namespace testdb {
namespace {

// The connection is registered under "testdb-" plus the database name, so "report" and "kvarn"
// each keep one that every helper reuses. Its settings are set only when the name is first
// registered.
QSqlDatabase connection(const QString& database) {
    const QString name = QStringLiteral("testdb-") + database;
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(55432);
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("postgres"));
        db.setPassword(QStringLiteral(TULMINA_TEST_SUPER_PASSWORD));
        db.setConnectOptions(QStringLiteral("sslmode=verify-full;sslrootcert=" TULMINA_TEST_CA));
    }
    // Fetched without opening, so that the open below is the one whose failure is reported. An
    // already open connection is returned as it is, and the session settings are not sent again.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen()) {
        if (!db.open())
            throw std::runtime_error("test database: " + db.lastError().text().toStdString());
        // Dates are written as the program's server reads them.
        QSqlQuery(db).exec("set datestyle = 'German, DMY'; set client_min_messages = warning");
    }
    return db;
}

QSqlQuery run(const QString& database, const QString& sql) {
    QSqlQuery q(connection(database));
    if (!q.exec(sql)) {
        // The server may have gone away under the test (a restart): the
        // statement runs once more on a new connection.
        QSqlDatabase::database(QStringLiteral("testdb-") + database, false).close();
        q = QSqlQuery(connection(database));
        if (!q.exec(sql))
            throw std::runtime_error("test database: " + q.lastError().text().toStdString() +
                                     " in: " + sql.toStdString());
    }
    return q;
}

} // namespace

QSqlDatabase serviceAccount(const QString& connectionName, const QString& database,
                            const QString& sslmode) {
    const TdmCommon dm;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(55432);
    db.setDatabaseName(database);
    db.setUserName(dm.SQLConnectionKvarn.param(QStringLiteral("User_Name")));
    db.setPassword(dm.SQLConnectionKvarn.param(QStringLiteral("Password")));
    // With the certificate and key the program carries, as the program signs in.
    db.setConnectOptions(QStringLiteral("sslmode=%1;sslrootcert=%2;sslcert=%3;sslkey=%4")
                             .arg(sslmode, dm.SQLConnectionKvarn.trustedCa(),
                                  dm.SQLConnectionKvarn.clientCert(),
                                  pq::privateKeyCopy(dm.SQLConnectionKvarn.clientKey())));
    return db;
}

void exec(const QString& database, const QString& sql) {
    run(database, sql);
}

QStringList column(const QString& database, const QString& sql) {
    QSqlQuery q = run(database, sql);
    QStringList values;
    // A null value becomes "<null>" so that it differs from an empty string in comparisons.
    while (q.next())
        values << (q.value(0).isNull() ? QStringLiteral("<null>") : q.value(0).toString());
    return values;
}

QVariant scalar(const QString& database, const QString& sql) {
    QSqlQuery q = run(database, sql);
    // No rows gives an invalid QVariant, which reads as 0 through toInt().
    return q.next() ? q.value(0) : QVariant();
}

void createOperator(const QString& login, const QString& password, const QVariant& operatorName,
                    int operId) {
    // Any earlier operator of that login is removed first, so a repeated call starts from nothing.
    // The role name is the login in lower case, t_operators holds it in upper case, and single
    // quotes in the password are doubled for the literal.
    dropOperator(login);
    exec("kvarn", QStringLiteral("create role %1 login password '%2' in role billing_operators")
                      .arg(login.toLower(), QString(password).replace("'", "''")));
    QSqlQuery q(connection("kvarn"));
    q.prepare("insert into t_operators values (?, ?, ?, 'test')");
    q.addBindValue(operId);
    // A null name is bound as a null of string type rather than an untyped null.
    q.addBindValue(operatorName.isNull() ? QVariant(QMetaType::fromType<QString>()) : operatorName);
    q.addBindValue(login.toUpper());
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
}

void dropOperator(const QString& login) {
    exec("kvarn",
         QStringLiteral("delete from t_operators where login_name = '%1'").arg(login.toUpper()));
    exec("kvarn", QStringLiteral("drop role if exists %1").arg(login.toLower()));
}

void ensureOperator(const QString& login, const QString& password) {
    const QString role = login.toLower();
    // Counts roles that also have an operator row matched through upper(rolname). A role without
    // its row also counts as missing, and createOperator drops it and makes it again. With the
    // largest oper_id at 41 the new id is 1001; at 1200 it is 1201.
    if (scalar("kvarn", QStringLiteral("select count(*) from pg_roles r join t_operators o on "
                                       "o.login_name = upper(r.rolname) where r.rolname = '%1'")
                            .arg(role))
            .toInt() == 0) {
        // An id above those the tests give their own operators.
        createOperator(
            login, password, QStringLiteral("Тест ") + login,
            scalar("kvarn", "select greatest(max(oper_id), 1000) + 1 from t_operators").toInt());
        return;
    }
    // An existing operator keeps its row and role; only the password is set again.
    exec("kvarn", QStringLiteral("alter role %1 password '%2'")
                      .arg(role, QString(password).replace("'", "''")));
}

void forgetFailedSignIns() {
    exec("report", "delete from tulmina_auth.failures");
}

QStringList snapshotUsers(const QString& table, qint64 first, qint64 last) {
    // Only rows dated with the server's current_date are listed, sorted numerically by user id
    // though returned as text.
    return column("report", QStringLiteral("select user_id from %1 where user_id between %2 and %3 "
                                           "and pay_date = current_date order by 1")
                                .arg(table)
                                .arg(first)
                                .arg(last));
}

void removeSnapshots(qint64 first, qint64 last) {
    // Both snapshot tables are cleared over the range, whatever the date of the rows.
    for (const char* table : {"pays_debs_tmp", "pays_debs_tmp_r"})
        exec("report", QStringLiteral("delete from %1 where user_id between %2 and %3")
                           .arg(QLatin1String(table))
                           .arg(first)
                           .arg(last));
}

bool linkExists(const QString& linkName) {
    // Link names are compared in lower case. A link counts as present when either a holders row or
    // a foreign server of that name exists.
    const QString n = linkName.toLower();
    return scalar("report", QStringLiteral("select exists (select from tulmina_auth.holders "
                                           "where link = '%1') or exists (select from "
                                           "pg_foreign_server where srvname = '%1')")
                                .arg(n))
        .toBool();
}

void dropLinkIfAny(const QString& linkName) {
    // Only the holders rows are deleted; a foreign server of that name is left in place.
    exec("report", QStringLiteral("delete from tulmina_auth.holders where link = '%1'")
                       .arg(linkName.toLower()));
}

// The count runs on the given connection through the program's own query class, so it sees the
// cursors of that session.
int serverCursors(SqlConnection& connection) {
    // The statement's own portal has no name.
    SqlQuery count(connection, QStringLiteral("serverCursors"),
                   {QStringLiteral("select count(*) as n from pg_cursors where name <> ''")});
    count.openWhole();
    return count.asString(QStringLiteral("n")).toInt();
}

// The log path is the data directory's parent plus server.log. from_ is taken from size(), which
// reads path_, so this relies on path_ being declared, and therefore initialised, before from_.
ServerLog::ServerLog()
    : path_(scalar("report", "select setting || '/../server.log' from pg_settings "
                             "where name = 'data_directory'")
                .toString()),
      from_(size()) {}

QString ServerLog::written() const {
    // Reads the bytes from from_ up to the file's present size through pg_read_file; if nothing
    // was written since, the length is 0.
    return scalar("report", QString("select pg_read_file('%1', %2, %3)")
                                .arg(path_)
                                .arg(from_)
                                .arg(size() - from_))
        .toString();
}

qint64 ServerLog::size() const {
    return scalar("report", "select (pg_stat_file('" + path_ + "')).size").toLongLong();
}

HeldLock::HeldLock(const QString& table) : name_(QStringLiteral("testdb-lock-") + table) {
    // A clone of the report connection under its own name is a separate server session, so its
    // lock also blocks the program's connection and the other helpers. The table stays locked
    // until the destructor rolls the transaction back.
    QSqlDatabase db = QSqlDatabase::cloneDatabase(connection(QStringLiteral("report")), name_);
    if (!db.open() || !QSqlQuery(db).exec(QStringLiteral("begin")) ||
        !QSqlQuery(db).exec(QStringLiteral("lock table ") + table +
                            QStringLiteral(" in access exclusive mode")))
        throw std::runtime_error("test database: no lock on " + table.toStdString());
}

HeldLock::~HeldLock() {
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

RefusedSnapshot::RefusedSnapshot(qint64 userId) {
    // The function raises for that one user id and passes every other row through. Because the
    // trigger fires per row before insert, a statement that inserts that row fails as a whole.
    exec("report", QStringLiteral("create or replace function refuse_snapshot() returns trigger "
                                  "language plpgsql as $$ begin if new.user_id = %1 then "
                                  "raise exception 'insert refused'; end if; return new; end $$")
                       .arg(userId));
    exec("report", "create trigger refuse_snapshot before insert on pays_debs_tmp_r "
                   "for each row execute function refuse_snapshot()");
}

RefusedSnapshot::~RefusedSnapshot() {
    // The trigger is dropped before the function it uses.
    exec("report", "drop trigger refuse_snapshot on pays_debs_tmp_r");
    exec("report", "drop function refuse_snapshot");
}

} // namespace testdb
