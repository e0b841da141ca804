// What someone who reads the service account out of the program can do with
// it, tried on the stand-in while an operator is signed in through the
// program: alone, the account reads no subscriber data and changes nothing;
// every secret stays unreadable, password guessing is slowed, the operator's
// password is in no view and no log, and values reach the server bound
// whatever the session's settings. What needs no program (the grant and
// misuse tables, the refusals at planning, the limits) is tried in SQL, in
// tests/server.
#include "app/SignIn.h"
#include "app/fmPassword.h"
#include "data/Libpq.h"
#include "data/fmCommonDM.h"
#include "lists/GenerationRun.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/RecordingSpreadsheet.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowFixture.h"
#include "ui/TulminaApplication.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <libpq-fe.h>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {
const QString Login = QStringLiteral("secop");
// A password with what could break out of a literal (a double quote is refused
// before anything is sent).
const QString TypedPassword = QStringLiteral("Сек'рет\\pw;--1");
// Part of it that a row's text form keeps as it is (a backslash is doubled there).
const QString PasswordMark = QStringLiteral("pw;--1");

// A subscriber of the tests' own in every relation that holds subscriber
// data, and the texts by which a row of it is known.
const fixture::Settlement MarkerTown{"Тест-Маркер", "2799999900960", "2799999900000", {"421996"}};
constexpr qint64 MarkerUser = 996001;
const QStringList Markers{"Маркерова", "MRK996001", "4219960001", "Тест-Маркер"};

// One shared connection per database and TLS mode, never signed in.
QSqlDatabase asService(const QString& database = "report", const QString& sslmode = "verify-full") {
    const QString name = "svc-" + database + "-" + sslmode;
    if (!QSqlDatabase::contains(name))
        testdb::serviceAccount(name, database, sslmode);
    QSqlDatabase db = QSqlDatabase::database(name, false);
    db.open();
    return db;
}

// A connection of its own with the service account, closed at its end.
class ServiceConnection {
public:
    ServiceConnection() : name_(QStringLiteral("svc-own-%1").arg(++count_)) {
        db_ = testdb::serviceAccount(name_, "report", "verify-full");
        if (!db_.open())
            qFatal("service connection: %s", qPrintable(db_.lastError().text()));
    }
    ~ServiceConnection() {
        db_.close();
        db_ = {};
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase& db() { return db_; }
    // A statement with values bound on the wire, as the program sends them.
    // The test waits for the answer blocking its thread, as nothing is to be drawn.
    pq::Result bound(const QString& sql, const QList<QVariant>& values) {
        pg_conn* c = *static_cast<pg_conn* const*>(db_.driver()->handle().constData());
        if (!pq::send(c, sql, values))
            return pq::Result();
        pq::Result answer = pq::next(c);
        while (!pq::next(c).isNull()) {
        }
        return answer;
    }
    QVariant scalar(const QString& sql) {
        QSqlQuery q(db_);
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    // A statement's error as "SQLSTATE: message | context", where the
    // context tells which statement of a function was running when it
    // failed; "answered" when it did not fail.
    QString failure(const QString& sql, const QStringList& values) {
        PGconn* c = *static_cast<PGconn* const*>(db_.driver()->handle().constData());
        std::vector<QByteArray> texts;
        std::vector<const char*> params;
        for (const QString& v : values)
            texts.push_back(v.toUtf8());
        for (const QByteArray& t : texts)
            params.push_back(t.constData());
        PGresult* r = PQexecParams(c, sql.toUtf8().constData(), int(params.size()), nullptr,
                                   params.data(), nullptr, nullptr, 0);
        const auto field = [r](int code) {
            const char* f = PQresultErrorField(r, code);
            return f ? QString::fromUtf8(f) : QString();
        };
        const QString answer = PQresultStatus(r) == PGRES_TUPLES_OK
                                   ? QStringLiteral("answered")
                                   : field(PG_DIAG_SQLSTATE) + ": " +
                                         field(PG_DIAG_MESSAGE_PRIMARY) + " | " +
                                         field(PG_DIAG_CONTEXT);
        PQclear(r);
        return answer;
    }
    QString pid() { return scalar("select pg_backend_pid()").toString(); }
    // The billing check of create_link: null unless it signed the connection in.
    QVariant createLink(const QString& user, const QString& password) {
        const pq::Result r = bound("select tulmina_link.create_link($1, $1, $2)", {user, password});
        return r.ok() ? r.value(0, 0) : QVariant(QStringLiteral("error: ") + r.errorMessage());
    }
    bool signedIn() { return scalar("select tulmina_auth.signed_in()").toBool(); }

private:
    static inline std::atomic<int> count_ = 0;
    QString name_;
    QSqlDatabase db_;
};

// Everything the service account can read in one relation, as text; or the
// error that refused it.
QString everythingIn(QSqlDatabase& db, const QString& relation, QSqlError* refusal = nullptr) {
    QSqlQuery q(db);
    if (!q.exec("select string_agg(t::text, ' ') from " + relation + " t")) {
        if (refusal)
            *refusal = q.lastError();
        return {};
    }
    return q.next() ? q.value(0).toString() : QString();
}

// Every relation the account may select from, by qualified name.
QStringList readableRelations(QSqlDatabase& db) {
    QSqlQuery relations(db);
    relations.exec("select format('%I.%I', n.nspname, c.relname) from pg_class c "
                   "join pg_namespace n on n.oid = c.relnamespace "
                   "where c.relkind in ('r', 'v', 'm', 'f', 'p') "
                   "and has_table_privilege(c.oid, 'select') order by 1");
    QStringList names;
    while (relations.next())
        names << relations.value(0).toString();
    return names;
}

// Audit rows of the tests' operator, as "event|list kind|settlement|row count".
QStringList auditOf(const QString& operatorName, const QString& since) {
    return testdb::column("report",
                          QString("select concat_ws('|', event, list_kind, settlement, row_count) "
                                  "from tulmina_audit.events where operator = '%1' and at >= '%2' "
                                  "order by at")
                              .arg(operatorName, since));
}
QString serverNow() {
    return testdb::scalar("report", "select clock_timestamp()::text").toString();
}
} // namespace

class TestSecurity : public QObject {
    Q_OBJECT
    std::unique_ptr<TdmCommon> signedIn;

    // The operator signs in through the program's own sign-in.
    void signIn(const QString& password) {
        signedIn = std::make_unique<TdmCommon>();
        QVERIFY(fixture::signInThroughDialog(*signedIn, Login, password));
    }

private slots:
    // The program's own read of one marker value of a relation, the value
    // bound as the program binds every value.
    int signedInCount(const QString& relation, const QString& column, const QString& value) {
        return signedInCountOn(*signedIn, relation, column, value);
    }
    static int signedInCountOn(TdmCommon& dm, const QString& relation, const QString& column,
                               const QString& value) {
        SqlQuery q(dm.SQLConnectionKvarn, "count",
                   {"select count(*) as n from " + relation + " where " + column + " = :v"});
        q.setParam("v", value);
        q.openWhole();
        return int(q.asFloat("n"));
    }
    // Signs in, or is refused, through the program's dialog; the message line.
    QString typedSignIn(TdmCommon& dm, const QString& password) {
        TPasswordDlg dialog;
        ModalDriver driver;
        driver.then(fixture::typeSignIn(Login, password));
        driver.then([](QWidget* w) { qobject_cast<TPasswordDlg*>(w)->reject(); });
        runSignInLoop(dialog, dm);
        return signInState().SignInPending ? dialog.Label3->text() : QString("signed in");
    }

private slots:
    void initTestCase() {
        // As a site may keep them: an index on every column, the planner's
        // statistics fresh.
        for (const auto& [table, columns] :
             {std::pair{"lst_deb_always",
                        "phone user_id date_on cur_deb town_id id_territory iscorp"},
              std::pair{"atstown", "name town_id id_territory name_terr atskod"}}) {
            for (const QString& column : QString(columns).split(' '))
                testdb::exec(
                    "report",
                    QString("create index if not exists sec_%1_%2 on %1 (%2)").arg(table, column));
            testdb::exec("report", QString("analyze %1").arg(table));
        }
        testdb::createOperator(Login, TypedPassword, "Защищённая Вера", 61);
        testdb::dropLinkIfAny(Login);
        fixture::removeTestSettlements();
        fixture::addSettlement(MarkerTown);
        fixture::removeDebtors(MarkerTown);
        fixture::addDebtors(MarkerTown, {{"4219960001", -77, MarkerUser}});
        testdb::exec("kvarn", QString("delete from t_users where user_id = %1").arg(MarkerUser));
        testdb::exec("kvarn",
                     QString("insert into t_users (user_id, account, name, flat, house_id, "
                             "phone) select %1, 'MRK996001', 'Маркерова Зоя', '9', "
                             "min(house_id), '4219960001' from o_houses")
                         .arg(MarkerUser));
        signIn(TypedPassword);
    }
    void cleanupTestCase() {
        for (const QString& index : testdb::column(
                 "report", "select indexname from pg_indexes where indexname like 'sec\\_%'"))
            testdb::exec("report", "drop index " + index);
        signedIn.reset();
        testdb::dropLinkIfAny(Login);
        testdb::dropOperator(Login);
        fixture::removeDebtors(MarkerTown);
        fixture::removeTestSettlements();
        testdb::exec("kvarn", QString("delete from t_users where user_id = %1").arg(MarkerUser));
        testdb::forgetFailedSignIns();
    }

    // Beside the program's signed-in connection, a connection of the service
    // account alone reads every relation it may select from whole, and finds
    // no subscriber's row: each relation that holds them refuses it. So after
    // a refused password, and with the record an ended connection left under
    // the process id the system handed out again.
    void aConnectionWithoutSignInReadsNoSubscriberRow_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("fresh") << "";
        QTest::newRow("after a refused password") << "refused";
        QTest::newRow("under the process id of an ended sign-in") << "reused pid";
    }
    void aConnectionWithoutSignInReadsNoSubscriberRow() {
        QFETCH(QString, before);
        // What the program reads once signed in holds the markers.
        QCOMPARE(signedInCount("lst_deb_always", "phone", "4219960001"), 1);
        QCOMPARE(signedInCount("t_users@kna", "name", "Маркерова Зоя"), 1);
        QCOMPARE(signedInCount("atstown", "name", "Тест-Маркер"), 1);
        QString endedPid, endedStart;
        if (before == "reused pid") {
            ServiceConnection ended;
            QVERIFY(!ended.createLink(Login, TypedPassword).isNull());
            QVERIFY(ended.signedIn());
            endedPid = ended.pid();
            endedStart = ended
                             .scalar("select backend_start::text from pg_stat_activity "
                                     "where pid = pg_backend_pid()")
                             .toString();
        }
        ServiceConnection bare;
        if (before == "refused")
            QVERIFY(bare.createLink(Login, "wrong-guess").isNull());
        if (before == "reused pid") // the system hands the ended one's process id out again
            testdb::exec("report", QString("update tulmina_auth.holders set pid = %1 where pid = "
                                           "%2 and backend_start = '%3'")
                                       .arg(bare.pid(), endedPid, endedStart));
        QCOMPARE(testdb::scalar("report", "select count(*) from tulmina_auth.holders where pid = " +
                                              bare.pid())
                     .toInt(),
                 before == "reused pid" ? 1 : 0);
        QVERIFY(!bare.signedIn());
        QStringList refused;
        for (const QString& relation : readableRelations(bare.db())) {
            QSqlError refusal;
            const QString text = everythingIn(bare.db(), relation, &refusal);
            for (const QString& marker : Markers)
                QVERIFY2(!text.contains(marker), qPrintable(relation + ": " + marker));
            if (refusal.isValid()) {
                QVERIFY2(refusal.nativeErrorCode() == "42501",
                         qPrintable(relation + ": " + refusal.databaseText()));
                refused << relation;
            }
        }
        for (const char* r :
             {"public.lst_deb_always", "public.atstown", "kna.t_users", "kna.o_houses",
              "kna.t_streets_ref", "kna.t_street_type", "kna.t_town", "kna.t_town_type"})
            QVERIFY2(refused.contains(r), r);
        // The operator's link is read through a function of its name.
        QSqlError linkRefusal;
        const QString throughLink =
            everythingIn(bare.db(), "tulmina_link.t_operators('" + Login + "')", &linkRefusal);
        QVERIFY(throughLink.isEmpty());
        QCOMPARE(linkRefusal.nativeErrorCode(), QString("42501"));
        QCOMPARE(bare.scalar("select count(*) from pg_stats where tablename in "
                             "('lst_deb_always', 'atstown', 't_users')")
                     .toInt(),
                 0);
    }

    // A link belongs to the connections signed in through it: a second
    // workstation signs in under the same name and both read through it, a
    // wrong password under that name changes nothing for them, another
    // connection cannot drop it, and each closes for itself.
    void linksBelongToTheirConnections() {
        TdmCommon second;
        QCOMPARE(typedSignIn(second, TypedPassword), QString("signed in"));
        TdmCommon mistyped;
        QCOMPARE(typedSignIn(mistyped, "Сек'рет"), QString("Попробуйте еще раз"));
        QVERIFY(!fixture::signedInOnServer(mistyped));
        ServiceConnection other;
        QVERIFY(!other.bound("select tulmina_link.drop_link($1)", {Login}).ok());
        for (TdmCommon* dm : {signedIn.get(), &second}) {
            QVERIFY(fixture::signedInOnServer(*dm));
            SqlQuery q(dm->SQLConnectionKvarn, "lookup",
                       {"select t.name from t_operators@secop t where t.login_name = 'SECOP'"});
            q.openWhole();
            QCOMPARE(q.asString("name"), QString("Защищённая Вера"));
        }
        second.SQLConnectionKvarn.executeDirect("drop database link " + Login);
        QVERIFY(!fixture::signedInOnServer(second));
        QVERIFY(fixture::signedInOnServer(*signedIn));
        QVERIFY(testdb::linkExists(Login));
    }

    // Every check counts, and leaves its row in the audit trail, before its
    // answer is known, whatever the caller does around it: its transaction
    // rolled back, a statement timeout shorter than the refusal's pause, or
    // all guesses in one transaction that sees the database as it was at its
    // start. Five are checked a minute; then not even the right password is.
    void aCheckCountsWhateverTheCallerDoesAroundIt_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("oneTransaction");
        QTest::newRow("rolled back") << "begin"
                                     << "rollback" << false;
        QTest::newRow("statement timeout") << "set statement_timeout = '150ms'"
                                           << "reset statement_timeout" << false;
        QTest::newRow("one repeatable-read transaction") << "select 1"
                                                         << "select 1" << true;
    }
    void aCheckCountsWhateverTheCallerDoesAroundIt() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, oneTransaction);
        testdb::forgetFailedSignIns();
        const auto forget = qScopeGuard([] { testdb::forgetFailedSignIns(); });
        const QString since = serverNow();
        ServiceConnection guesser;
        if (oneTransaction)
            QVERIFY(
                QSqlQuery(guesser.db()).exec("begin isolation level repeatable read; select 1"));
        for (int i = 0; i < 8; ++i) {
            QVERIFY(QSqlQuery(guesser.db()).exec(before));
            guesser.createLink(Login, "wrong-guess-" + QString::number(i));
            QVERIFY(QSqlQuery(guesser.db()).exec(after));
        }
        if (oneTransaction) {
            // The right password in the same transaction is held back too.
            QVERIFY(guesser.createLink(Login, TypedPassword).isNull());
            QVERIFY(QSqlQuery(guesser.db()).exec("rollback"));
        }
        const auto count = [&](const QString& of) { return testdb::scalar("report", of).toInt(); };
        QCOMPARE(
            count("select count(*) from tulmina_audit.events where event = 'check' and at >= '" +
                  since + "'"),
            5);
        QCOMPARE(
            count("select count(*) from tulmina_auth.failures where operator = '" + Login + "'"),
            5);
        ServiceConnection user;
        QVERIFY(user.createLink(Login, TypedPassword).isNull());
        QVERIFY(!user.signedIn());
    }

    // A check cancelled while its count is recorded leaves no connection of
    // the recorder behind, whose connections are only as many as the
    // workstations; the count stands, and no check is made.
    void aCancelledCheckLeavesNoRecorderConnection() {
        testdb::forgetFailedSignIns();
        const auto recorders = [](const QString& condition) {
            return testdb::scalar("report", "select count(*) from pg_stat_activity "
                                            "where usename = 'tulmina_recorder'" +
                                                condition)
                .toInt();
        };
        std::atomic<int> callerPid = 0;
        std::atomic<bool> answered = false;
        std::atomic<bool> checked = false;
        QString answer;
        std::optional<testdb::HeldLock> lock(std::in_place, "tulmina_audit.events");
        // The caller's connection stays open until the end: its end would
        // close whatever it holds.
        std::thread caller([&] {
            ServiceConnection c;
            callerPid = c.pid().toInt();
            const pq::Result made =
                c.bound("select tulmina_link.create_link($1, $1, $2)", {Login, TypedPassword});
            answer = made.ok() ? QString("answered") : made.sqlState();
            answered = true;
            while (!checked)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        const auto cleanup = qScopeGuard([&] {
            lock.reset();
            checked = true;
            caller.join();
            testdb::forgetFailedSignIns();
        });
        QTRY_COMPARE_WITH_TIMEOUT(recorders(" and wait_event_type = 'Lock'"), 1, 10000);
        testdb::exec("report", QString("select pg_cancel_backend(%1)").arg(callerPid.load()));
        lock.reset();
        QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 10000);
        QCOMPARE(answer, QString("57014"));
        // The recorder may end its statement after the caller has its answer.
        QTRY_COMPARE_WITH_TIMEOUT(
            testdb::scalar("report",
                           "select count(*) from tulmina_auth.failures where operator = '" + Login +
                               "'")
                .toInt(),
            1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(recorders(""), 0, 5000);
    }

    // A check is the billing server's word on that name and that password:
    // in the transaction of a right one, a second creation of the link under
    // another billing name with a wrong password is refused, and nobody is
    // signed in under that name.
    void aCheckNeverReusesAnEarlierConnection() {
        testdb::forgetFailedSignIns();
        testdb::createOperator("secreuse", "reuse-pw1", "Повторов", 64);
        testdb::createOperator("secvictim", "victim-pw1", "Жертвова", 63);
        const auto cleanup = qScopeGuard([] {
            testdb::forgetFailedSignIns();
            testdb::dropLinkIfAny("secreuse");
            testdb::dropOperator("secreuse");
            testdb::dropOperator("secvictim");
        });
        ServiceConnection misuser;
        QVERIFY(QSqlQuery(misuser.db()).exec("begin"));
        QVERIFY(!misuser.createLink("secreuse", "reuse-pw1").isNull());
        const pq::Result second = misuser.bound("select tulmina_link.create_link($1, $2, $3)",
                                                {"secreuse", "secvictim", "wrong-pw"});
        QVERIFY2(!second.ok() || second.value(0, 0).isNull(), "signed in with a wrong password");
        QSqlQuery(misuser.db()).exec("commit");
        QCOMPARE(
            testdb::scalar("report",
                           "select count(*) from tulmina_auth.holders where operator = 'secvictim'")
                .toInt(),
            0);
    }

    // A connection that another ended loses nothing: no other connection can
    // end its sign-in (its drop is not found, as any name is that the
    // connection did not sign in through), and its successor resumes with the
    // token. A sign-in whose connections all ended more than a day ago goes
    // with the next check.
    void aTerminatedConnectionsLinkWaitsForIt() {
        testdb::forgetFailedSignIns();
        testdb::createOperator("secended", "ended-pw1", "Прерванов", 65);
        const auto cleanup = qScopeGuard([] {
            testdb::dropLinkIfAny("secended");
            testdb::dropOperator("secended");
        });
        const auto endedSignIn = [] {
            ServiceConnection victim;
            const QString token = victim.createLink("secended", "ended-pw1").toString();
            testdb::exec("report", "select pg_terminate_backend(" + victim.pid() + ", 5000)");
            return token;
        };
        const QString token = endedSignIn();
        QVERIFY2(!token.isEmpty() && !token.startsWith("error"), qPrintable(token));
        ServiceConnection misuser;
        const pq::Result dropped = misuser.bound("select tulmina_link.drop_link($1)", {"secended"});
        QVERIFY(!dropped.ok());
        QCOMPARE(dropped.sqlState(), QString("42704"));
        QVERIFY(testdb::linkExists("secended"));
        {
            ServiceConnection successor;
            QVERIFY(successor.bound("select tulmina_link.resume_link($1, $2)", {"secended", token})
                        .ok());
            QVERIFY(successor.signedIn());
            testdb::exec("report", "select pg_terminate_backend(" + successor.pid() + ", 5000)");
        }
        testdb::exec("report", "update tulmina_auth.holders set signed_at = now() - interval "
                               "'2 days' where link = 'secended'");
        ServiceConnection next;
        QVERIFY(!next.createLink(Login, TypedPassword).isNull());
        QVERIFY(!testdb::linkExists("secended"));
        QVERIFY(next.bound("select tulmina_link.drop_link($1)", {Login}).ok());
        QVERIFY(testdb::linkExists(Login)); // the suite's own sign-in holds it still
    }

    // The account signs in by the certificate the program carries: a password
    // it sets for itself locks no workstation out, and no password alone, its
    // own included, opens a connection for it.
    void aPasswordTheAccountSetsChangesNothing() {
        const QString shipped = TdmCommon().SQLConnectionKvarn.param("Password");
        ServiceConnection misuser;
        QVERIFY(misuser.bound("alter role tulmina_svc password 'Locked-Out-1'", {}).ok());
        const auto restore = qScopeGuard(
            [&] { testdb::exec("report", "alter role tulmina_svc password '" + shipped + "'"); });
        TdmCommon workstation;
        QVERIFY(fixture::signInThroughDialog(workstation, Login, TypedPassword));
        QCOMPARE(signedInCountOn(workstation, "lst_deb_always", "phone", "4219960001"), 1);
        workstation.SQLConnectionKvarn.executeDirect("drop database link " + Login);
        for (const QString& password : {QString("Locked-Out-1"), shipped}) {
            QSqlDatabase bare =
                testdb::serviceAccount("svc-password-only", "report", "verify-full");
            bare.setPassword(password);
            bare.setConnectOptions("sslmode=verify-full;sslrootcert=" +
                                   workstation.SQLConnectionKvarn.trustedCa()); // no certificate
            QVERIFY2(!bare.open(), qPrintable(password));
            QVERIFY2(bare.lastError().databaseText().contains("certificate"),
                     qPrintable(bare.lastError().databaseText()));
            bare = {};
            QSqlDatabase::removeDatabase("svc-password-only");
        }
    }

    // Defaults the account sets for itself (a PostgreSQL rule) break no
    // workstation: they take for a connection of its own, and the program's
    // connection, which fixes every setting it depends on, signs in, reads
    // through the compatibility objects and records snapshot rows in a
    // transaction as ever.
    void defaultsTheAccountSetsBreakNoWorkstation_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("taken");
        QTest::newRow("search path") << "search_path = public"
                                     << "public";
        QTest::newRow("read only") << "default_transaction_read_only = on"
                                   << "on";
        QTest::newRow("statement timeout") << "statement_timeout = 1"
                                           << "1ms";
        QTest::newRow("idle in a transaction") << "idle_in_transaction_session_timeout = 1"
                                               << "1ms";
        QTest::newRow("a library to load") << "local_preload_libraries = 'tulmina_missing'"
                                           << "refused";
    }
    void defaultsTheAccountSetsBreakNoWorkstation() {
        QFETCH(QString, setting);
        QFETCH(QString, taken);
        const QString name = setting.section(' ', 0, 0);
        // The install's own default of that setting, if any, is put back.
        const QString installed =
            testdb::scalar("report", "select option_value from pg_db_role_setting, "
                                     "pg_options_to_table(setconfig) where setdatabase = 0 and "
                                     "setrole = 'tulmina_svc'::regrole and option_name = '" +
                                         name + "'")
                .toString();
        const auto restore = qScopeGuard([&] {
            testdb::exec("report", "alter role tulmina_svc " +
                                       (installed.isEmpty() ? "reset " + name
                                                            : "set " + name + " = " + installed));
            testdb::exec("report", "delete from pays_debs_tmp_r where user_id = 996099");
        });
        QSqlQuery misuse(asService());
        QVERIFY2(misuse.exec("alter role tulmina_svc set " + setting),
                 qPrintable(misuse.lastError().text()));
        {
            QSqlDatabase raw = testdb::serviceAccount("svc-defaults", "report", "verify-full");
            QString seen = "refused";
            if (raw.open()) {
                QSqlQuery show(raw);
                seen = show.exec("show " + name) && show.next() ? show.value(0).toString() : "";
            }
            raw.close();
            raw = {};
            QSqlDatabase::removeDatabase("svc-defaults");
            QCOMPARE(seen, taken);
        }
        TdmCommon dm;
        QCOMPARE(typedSignIn(dm, TypedPassword), QString("signed in"));
        SqlConnection& c = dm.SQLConnectionKvarn;
        c.beginTransaction();
        dm.insertSnapshotRows(SnapshotTableRegional, {996099});
        QTest::qWait(50);
        c.commit();
        QCOMPARE(testdb::snapshotUsers("pays_debs_tmp_r", 996099, 996099), QStringList{"996099"});
        c.executeDirect("drop database link " + Login);
    }

    // Only the billing server's refusal of a password counts: a billing server
    // that cannot be reached is told as such, with an audit row of its own,
    // and six such tries from one address hold back nobody's right password.
    void anUnreachableBillingServerCountsNothing() {
        testdb::forgetFailedSignIns();
        const QString since = serverNow();
        testdb::exec("report", "alter server kna options (set port '1')");
        const auto restore = qScopeGuard([] {
            testdb::exec("report", "alter server kna options (set port '55432')");
            testdb::dropLinkIfAny("secunreach");
            testdb::forgetFailedSignIns();
        });
        ServiceConnection user;
        for (int i = 0; i < 6; ++i) {
            const pq::Result r =
                user.bound("select tulmina_link.create_link($1, $1, $2)", {"secunreach", "any-pw"});
            QVERIFY(!r.ok());
            QCOMPARE(r.sqlState(), QString("08001"));
            QVERIFY2(r.errorMessage().startsWith("сервер биллинга недоступен"),
                     qPrintable(r.errorMessage()));
        }
        QCOMPARE(testdb::scalar("report", "select count(*) from tulmina_auth.failures").toInt(), 0);
        QStringList events;
        for (int i = 0; i < 6; ++i)
            events << "check"
                   << "billing unavailable";
        QCOMPARE(auditOf("secunreach", since), events);
        testdb::exec("report", "alter server kna options (set port '55432')");
        ServiceConnection other; // from the same address, once the billing server is back
        QVERIFY(!other.createLink(Login, TypedPassword).isNull());
        QVERIFY(other.bound("select tulmina_link.drop_link($1)", {Login}).ok());
    }

    // Workstations signing in, looking up through the link and closing at
    // once, with random pauses between the steps: one operator at all of
    // them, or an operator each, the link made and looked up through in one
    // transaction as the program does or in two. No error, every close ends
    // its own sign-in, sign-ins and sign-outs pair exactly per operator,
    // nothing is left behind.
    void workstationsSignInAndOutAtOnce_data() {
        QTest::addColumn<int>("operators");
        QTest::addColumn<bool>("oneTransaction");
        QTest::newRow("one operator at eight workstations") << 1 << false;
        QTest::newRow("eight operators at once") << 8 << false;
        QTest::newRow("eight operators, made and looked up in one transaction") << 8 << true;
    }
    void workstationsSignInAndOutAtOnce() {
        QFETCH(int, operators);
        QFETCH(bool, oneTransaction);
        constexpr int Workstations = 8;
        constexpr int Rounds = 15;
        const auto login = [](int w) { return QStringLiteral("secmany%1").arg(w); };
        testdb::forgetFailedSignIns();
        for (int o = 0; o < operators; ++o)
            testdb::createOperator(login(o), "many-pw1", "Многоместова", 66 + o);
        const auto cleanup = qScopeGuard([&] {
            for (int o = 0; o < operators; ++o) {
                testdb::dropLinkIfAny(login(o));
                testdb::dropOperator(login(o));
            }
            testdb::forgetFailedSignIns();
        });
        const QString since = serverNow();
        const unsigned seed = std::random_device()();
        std::mutex guard;
        QStringList errors;
        std::vector<std::thread> workstations;
        for (int w = 0; w < Workstations; ++w)
            workstations.emplace_back([&, w] {
                const QString name = login(w % operators);
                std::mt19937 random(seed + unsigned(w));
                std::uniform_int_distribution<int> pauseMs(0, 25);
                const auto pause = [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
                };
                ServiceConnection c;
                for (int r = 0; r < Rounds; ++r) {
                    if (oneTransaction)
                        c.bound("begin", {});
                    const pq::Result made =
                        c.bound("select tulmina_link.create_link($1, $1, $2)", {name, "many-pw1"});
                    pause();
                    const pq::Result read = c.bound("select name from tulmina_link.t_operators($1) "
                                                    "where login_name = upper($1)",
                                                    {name});
                    pause();
                    if (oneTransaction)
                        c.bound("commit", {});
                    const pq::Result closed = c.bound("select tulmina_link.drop_link($1)", {name});
                    pause();
                    const std::lock_guard lock(guard);
                    for (const pq::Result* step : {&made, &read, &closed})
                        if (!step->ok())
                            errors << name + ": " + step->errorMessage();
                    if (made.ok() && made.value(0, 0).isNull())
                        errors << name + ": not signed in";
                    if (read.ok() && read.rows() != 1)
                        errors << name + ": the operator not found through the link";
                }
            });
        for (std::thread& w : workstations)
            w.join();
        QVERIFY2(errors.isEmpty(), qPrintable(QString("seed %1: ").arg(seed) + errors.join(" | ")));
        for (int o = 0; o < operators; ++o) {
            const auto events = [&](const QString& event) {
                return testdb::scalar("report", "select count(*) from tulmina_audit.events where "
                                                "operator = '" +
                                                    login(o) + "' and event = '" + event +
                                                    "' and at >= '" + since + "'")
                    .toInt();
            };
            const int each = Workstations / operators * Rounds;
            QCOMPARE(events("sign-in"), each);
            QCOMPARE(events("sign-out"), each);
            QVERIFY(!testdb::linkExists(login(o)));
            QCOMPARE(testdb::scalar("report", "select count(*) from tulmina_auth.holders where "
                                              "link = '" +
                                                  login(o) + "'")
                         .toInt(),
                     0);
        }
    }

    // Nothing the account can take holds up a sign-in: an advisory lock on
    // any key, or a lock on a table, leaves the right password's check free.
    void noLockTheAccountTakesHoldsUpASignIn_data() {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<bool>("taken");
        QTest::newRow("advisory lock on the name's key")
            << "select pg_advisory_lock(hashtext('tulmina_link.create_link'), hashtext('" + Login +
                   "'))"
            << true;
        QTest::newRow("the turns of the names") << "lock table tulmina_auth.name_turns" << false;
        QTest::newRow("a name's turn") << "select * from tulmina_auth.name_turns "
                                          "where operator = '" +
                                              Login + "' for update"
                                       << false;
    }
    void noLockTheAccountTakesHoldsUpASignIn() {
        QFETCH(QString, lock);
        QFETCH(bool, taken);
        testdb::forgetFailedSignIns();
        ServiceConnection misuser;
        QVERIFY(QSqlQuery(misuser.db()).exec("begin")); // held to its end
        QCOMPARE(QSqlQuery(misuser.db()).exec(lock), taken);
        ServiceConnection user;
        QVERIFY(user.bound("set statement_timeout = '3s'", {}).ok());
        const QVariant token = user.createLink(Login, TypedPassword);
        QVERIFY2(!token.toString().startsWith("error"), qPrintable(token.toString()));
        QVERIFY(user.signedIn());
        QSqlQuery(misuser.db()).exec("rollback");
        QVERIFY(user.bound("select tulmina_link.drop_link($1)", {Login}).ok());
    }

    // Sign-ins, refusals and runs are in the audit trail, which the account
    // cannot read; the mistyped password stays counted, the right one not.
    void theAuditTrailHoldsSignInsAndRuns() {
        testdb::forgetFailedSignIns();
        const auto forget = qScopeGuard([] { testdb::forgetFailedSignIns(); });
        const QString since = serverNow();
        TdmCommon dm;
        QCOMPARE(typedSignIn(dm, "mistyped"), QString("Попробуйте еще раз"));
        QCOMPARE(typedSignIn(dm, TypedPassword), QString("signed in"));
        QTemporaryDir work;
        fixture::prepareWorkFolder(work.path());
        QDir::setCurrent(work.path());
        RecordingObserver observer;
        RunParameters p;
        p.settlement = {MarkerTown.name, MarkerTown.townId, MarkerTown.territory, false};
        p.exchangeCount = 1;
        p.listKind = CallRound;
        p.listKindText = "Тулмин";
        const RunOutcome run = GenerationRun(dm, observer).run(p, QDir::currentPath(), nullptr);
        QDir::setCurrent("/");
        QCOMPARE(run.debtorCount, 1);
        dm.SQLConnectionKvarn.executeDirect("drop database link " + Login);
        QCOMPARE(auditOf(Login, since), QStringList({"check", "refused", "check", "sign-in",
                                                     "run|Тулмин|Тест-Маркер|1", "sign-out"}));
        QCOMPARE(testdb::scalar("report", "select count(*) from tulmina_auth.failures "
                                          "where operator = '" +
                                              Login + "'")
                     .toInt(),
                 1);
        QCOMPARE(testdb::scalar("report", "select host(client_addr) from tulmina_audit.events "
                                          "where at >= '" +
                                              since + "' and event = 'sign-in'")
                     .toString(),
                 QString("127.0.0.1"));
        QSqlQuery read(asService());
        QVERIFY(!read.exec("select * from tulmina_audit.events"));
        QCOMPARE(read.lastError().nativeErrorCode(), QString("42501"));
    }

    // The account may set its own defaults of user settings (a PostgreSQL
    // rule), the logging of failing statements' values among them. Through
    // the program's connection a typed password stays out of the log all the
    // same, also in a statement that fails; without the program's own
    // setting, such a value is written there.
    void aDefaultTheAccountSetsLogsNoPassword() {
        // Every check fails: the recorder is kept out.
        testdb::exec("report", "alter role tulmina_recorder nologin");
        testdb::createOperator("halflink", "half-pw1", "Половинкин", 62);
        const auto restore = qScopeGuard([] {
            testdb::exec("report",
                         "alter role tulmina_svc set log_parameter_max_length_on_error = 0");
            testdb::exec("report", "alter role tulmina_recorder login");
            testdb::dropOperator("halflink");
        });
        QSqlQuery misuse(asService());
        QVERIFY2(misuse.exec("alter role tulmina_svc set log_parameter_max_length_on_error = -1"),
                 qPrintable(misuse.lastError().text()));
        const testdb::ServerLog log;
        {
            ServiceConnection raw; // takes the account's new default
            QVERIFY(!raw.bound("select tulmina_link.create_link($1, $1, $2)",
                               {"halflink", "control-mark-1"})
                         .ok());
        }
        TdmCommon dm;
        TPasswordDlg dialog;
        ModalDriver driver;
        driver.then(fixture::typeSignIn("halflink", "typed-mark-2"));
        driver.then(fixture::typeSignIn(Login, "typed-mark-3"));
        driver.then([](QWidget* w) { qobject_cast<TPasswordDlg*>(w)->reject(); });
        testdb::forgetFailedSignIns();
        runSignInLoop(dialog, dm);
        QCOMPARE(signInState().SignInAttempts, 3);
        QTest::qWait(200); // the server writes its log
        const QString written = log.written();
        QVERIFY2(written.contains("control-mark-1"), qPrintable(written));
        // The raw connection's create failed, and the program's two.
        QVERIFY2(written.count("не может записать проверку пароля") >= 3, qPrintable(written));
        QVERIFY(!written.contains("typed-mark"));
    }

    // Guesses of one name from twenty connections at once, each check under a
    // statement timeout that may break it off anywhere, each connection kept
    // busy between its guesses: the billing server is asked five times for
    // that name, no more, and a check broken off answers in the same words
    // wherever it was.
    void aBurstOfGuessesIsCheckedFiveTimesAMinute() {
        const QString name = QStringLiteral("secburst");
        constexpr int Guessers = 20;
        testdb::forgetFailedSignIns();
        testdb::exec("report", "update tulmina_auth.limits set refusal_pause = '10 ms'");
        const auto forget = qScopeGuard([] {
            testdb::forgetFailedSignIns();
            testdb::exec("report", "update tulmina_auth.limits set refusal_pause = '1 second'");
        });
        const testdb::ServerLog log;
        std::mutex guard;
        QStringList answers;
        std::atomic<int> ready = 0;
        std::vector<std::thread> guessers;
        for (int g = 0; g < Guessers; ++g)
            guessers.emplace_back([&, g] {
                ServiceConnection c;
                const QString timeout =
                    QStringLiteral("set statement_timeout = %1").arg(QList{30, 40, 45}[g % 3]);
                ++ready;
                while (ready < Guessers)
                    std::this_thread::yield();
                for (int i = 0; i < 5; ++i) {
                    c.bound(timeout, {});
                    const QString answer =
                        c.failure("select tulmina_link.create_link($1, $1, $2)",
                                  {name, QStringLiteral("wrong-%1-%2").arg(g).arg(i)});
                    {
                        const std::lock_guard lock(guard);
                        answers << answer;
                    }
                    c.bound("set statement_timeout = 0", {});
                    c.bound("select pg_sleep(0.09)", {}); // busy while the check stays open
                }
            });
        for (std::thread& g : guessers)
            g.join();
        // Unhurried guesses take what the burst left of the name's five.
        {
            ServiceConnection c;
            for (int i = 0; i < 6; ++i)
                QVERIFY(c.createLink(name, QStringLiteral("wrong-late-%1").arg(i)).isNull());
        }
        QCOMPARE(testdb::scalar("report", "select count(*) from tulmina_auth.failures "
                                          "where operator = '" +
                                              name + "'")
                     .toInt(),
                 5);
        // Cancelled anywhere in the check, the same words; before the check
        // began (before the function, or as its guarded block is entered),
        // the server's own.
        answers.removeDuplicates();
        answers.removeAll(QStringLiteral("answered"));
        static const QRegularExpression beforeTheCheck(
            "^57014: canceling statement due to statement timeout \\| (PL/pgSQL function "
            "tulmina_link\\.create_link\\(text,text,text\\) line \\d+ at statement block)?$");
        answers.removeIf([](const QString& a) { return beforeTheCheck.match(a).hasMatch(); });
        QVERIFY2(answers.size() <= 1 && (answers.isEmpty() ||
                                         answers[0].startsWith("57014: проверка пароля прервана")),
                 qPrintable(answers.join("\n")));
        const qsizetype asked =
            log.written().count("password authentication failed for user \"" + name + "\"");
        QVERIFY2(asked <= 5, qPrintable(QString::number(asked)));
    }

    // Nothing the account can read names an operator signed in: no relation
    // of the reporting database, no statement another connection is running
    // (the program's lookup binds the login). A login named like a schema of
    // the reporting database signs in as any other.
    void nothingTheAccountReadsNamesASignedInOperator() {
        std::atomic<bool> signingIn = true;
        QStringList seen;
        std::thread watcher([&] {
            ServiceConnection c;
            // The billing database's own sessions (its login roles share this
            // cluster here) are no business of the reporting side.
            while (signingIn) {
                const QString activity = c.scalar("select string_agg(concat_ws(' ', usename, "
                                                  "application_name, query), ' | ') "
                                                  "from pg_stat_activity where datname = 'report'")
                                             .toString();
                if (activity.contains(Login, Qt::CaseInsensitive))
                    seen << activity;
            }
        });
        for (int i = 0; i < 10; ++i) {
            TdmCommon dm;
            QVERIFY(fixture::signInThroughDialog(dm, Login, TypedPassword));
            dm.SQLConnectionKvarn.executeDirect("drop database link " + Login);
        }
        signingIn = false;
        watcher.join();
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join("\n")));

        QSqlDatabase db = asService();
        QStringList read;
        for (const QString& relation : readableRelations(db)) {
            // The stand-in's billing logins are roles of this cluster too.
            if (relation == "pg_catalog.pg_roles" || relation == "pg_catalog.pg_user" ||
                relation == "pg_catalog.pg_group" || relation == "pg_catalog.pg_stat_activity")
                continue;
            QVERIFY2(!everythingIn(db, relation).contains(Login, Qt::CaseInsensitive),
                     qPrintable(relation));
            read << relation;
        }
        for (const char* r : {"pg_catalog.pg_namespace", "pg_catalog.pg_foreign_server",
                              "pg_catalog.pg_user_mappings", "tulmina_compat.all_db_links"})
            QVERIFY2(read.contains(r), r); // the check read them

        const QString schemaNamed = QStringLiteral("tulmina_audit");
        testdb::createOperator(schemaNamed, "audit-pw1", "Схемова", 67);
        const auto cleanup = qScopeGuard([&] {
            testdb::dropLinkIfAny(schemaNamed);
            testdb::dropOperator(schemaNamed);
        });
        TdmCommon dm;
        QVERIFY(fixture::signInThroughDialog(dm, schemaNamed, "audit-pw1"));
        QVERIFY(fixture::signedInOnServer(dm));
    }

    // No relation the service account can read holds the signed-in operator's
    // password: not the user mappings, not the activity of the program's
    // sessions, not the functions' source, not the links' options.
    void noReadableRelationHoldsThePassword() {
        QSqlDatabase db = asService();
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QSqlQuery relations(db);
        QVERIFY(relations.exec(
            "select format('%I.%I', n.nspname, c.relname) from pg_class c "
            "join pg_namespace n on n.oid = c.relnamespace where c.relkind in ('r', 'v', 'm') "
            "and has_table_privilege(c.oid, 'select') and n.nspname not in ('kna', 'secop')"));
        QStringList read;
        while (relations.next()) {
            const QString relation = relations.value(0).toString();
            QVERIFY2(!everythingIn(db, relation).contains(PasswordMark), qPrintable(relation));
            read << relation;
        }
        for (const char* r :
             {"pg_catalog.pg_user_mappings", "pg_catalog.pg_stat_activity", "pg_catalog.pg_proc",
              "tulmina_compat.all_db_links", "information_schema.user_mapping_options"})
            QVERIFY2(read.contains(r), r); // the check read them
        QSqlQuery mappings(db);
        QVERIFY(mappings.exec("select count(*) from pg_user_mappings where umoptions is not null"));
        QVERIFY(mappings.next());
        QCOMPARE(mappings.value(0).toInt(), 0);
    }

    // Other databases and a connection without TLS are closed to the account.
    void onlyTheReportingDatabaseOverTls() {
        QVERIFY(!asService("kvarn").isOpen());
        QVERIFY(!asService("postgres").isOpen());
        QVERIFY(!asService("template1").isOpen());
        QVERIFY(!asService("report", "disable").isOpen());
        QVERIFY(asService("report").isOpen());
    }

    // Even with every statement logged, the sign-in leaves no password in the
    // server's log.
    void thePasswordIsNotLogged() {
        testdb::exec("report", "alter system set log_statement = 'all'");
        testdb::exec("report", "select pg_reload_conf()");
        const auto quiet = qScopeGuard([] {
            testdb::exec("report", "alter system reset log_statement");
            testdb::exec("report", "select pg_reload_conf()");
        });
        QTest::qWait(200); // the server rereads its settings
        const testdb::ServerLog log;
        signedIn->SQLConnectionKvarn.executeDirect("drop database link " + Login);
        signIn(TypedPassword);
        const QString written = log.written();
        QVERIFY2(written.contains("tulmina_link.create_link($1, $2, $3)"), qPrintable(written));
        QVERIFY(!written.contains(PasswordMark));
    }

    // Hostile values go through the sign-in and a run as parameters, also when
    // the account's sessions read backslashes in literals as escapes.
    void valuesAreBoundWhateverTheSettings() {
        testdb::exec("report", "alter role tulmina_svc set standard_conforming_strings = off");
        const auto restore = qScopeGuard([] {
            testdb::exec("report", "alter role tulmina_svc reset standard_conforming_strings");
        });
        signedIn->SQLConnectionKvarn.executeDirect("drop database link " + Login);
        signIn(TypedPassword); // a password with a quote and a backslash
        const fixture::Settlement hostile{"Тест-\\'; delete from atstown; --",
                                          "2799999900710",
                                          "2799999900000",
                                          {"421711", "4217\\'"}};
        fixture::addSettlement(hostile);
        fixture::addDebtors(hostile, {{"4217110001", -5, 995001}, {"4217\\'0002", -6, 995002}});
        const auto remove = qScopeGuard([&] {
            fixture::removeDebtors(hostile);
            testdb::exec("report", "delete from atstown where town_id = " + hostile.townId);
            testdb::removeSnapshots(995001, 995009);
        });
        QTemporaryDir work;
        fixture::prepareWorkFolder(work.path());
        QDir::setCurrent(work.path());
        RecordingObserver observer;
        RecordingSpreadsheet sheet;
        RunParameters p;
        p.settlement = {hostile.name, hostile.townId, hostile.territory, false};
        p.exchangeCount = 2;
        p.excluded = {{"4217\\'", "\\'"}};
        p.listKind = Analysis;
        const RunOutcome run =
            GenerationRun(*signedIn, observer).run(p, QDir::currentPath(), &sheet);
        QDir::setCurrent("/");
        QCOMPARE(run.debtorCount, 1);
        QCOMPARE(sheet.userIdColumn(), QStringList{"995001"});
        QCOMPARE(testdb::snapshotUsers("pays_debs_tmp_r", 995001, 995009), QStringList{"995001"});
        QVERIFY(testdb::scalar("report", "select count(*) from atstown").toInt() > 2);
    }
};

int main(int argc, char** argv) {
    TulminaApplication app(argc, argv);
    TestSecurity test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_security.moc"
