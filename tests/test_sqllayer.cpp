// The query layer, the Oracle-dialect layer and the data module, against the
// running stand-in server.
#include "app/FieldValue.h"
#include "data/DbError.h"
#include "data/OracleDialect.h"
#include "data/SqlLexer.h"
#include "data/fmCommonDM.h"
#include "tests/support/DelayedProxy.h"
#include "tests/support/TestDb.h"
#include "tests/support/WindowFixture.h"

#include <QDate>
#include <QTcpServer>
#include <QtTest>

namespace {
const QString TestTown = QStringLiteral("2799999900001");

// Five condition lines of the debtor template that select the test's rows.
void fillDebtorConditions(SqlQuery& q) {
    q.replaceLine(19, " iscorp = 'N'");
    q.replaceLine(23, " and cur_deb < 0");
    q.replaceLine(22, " and town_id = '" + TestTown + "'");
    q.replaceLine(20, "");
    q.replaceLine(21, "");
}
} // namespace

// QtTest runs each private slot as one test, with initTestCase first and cleanupTestCase last. All
// tests share the single data module in dm, so a test that edits one of its queries must not count
// on the text another test left behind.
class TestSqlLayer : public QObject {
    Q_OBJECT
    std::unique_ptr<TdmCommon> dm;

private slots:
    void initTestCase() {
        // The link name given here is the one cleanupTestCase drops again after the data module is
        // released.
        dm = fixture::signedInDataModule("sqllayer");
        // Deleting first keeps rows left by an interrupted earlier run from doubling the counts
        // the tests compare.
        testdb::exec("report", "delete from lst_deb_always where town_id = " + TestTown);
        // Five rows in the test town: balances -10, -20, -30 and -31 for user ids 1 to 4, and a
        // credit of 50 for user 5. The condition cur_deb < 0 therefore matches four rows. The
        // second phone has nine characters, and users 3 and 4 share one phone.
        testdb::exec("report", "insert into lst_deb_always values "
                               "('4217220001', -10, 1, " +
                                   TestTown +
                                   ", 2700000000000, 'N', '01.01.2001'),"
                                   "('421722000', -20, 2, " +
                                   TestTown +
                                   ", 2700000000000, 'N', '01.01.2001'),"
                                   "('4217220003', -30, 3, " +
                                   TestTown +
                                   ", 2700000000000, 'N', '01.01.2001'),"
                                   "('4217220003', -31, 4, " +
                                   TestTown +
                                   ", 2700000000000, 'N', '01.01.2001'),"
                                   "('4217220005', 50, 5, " +
                                   TestTown + ", 2700000000000, 'N', '01.01.2001')");
    }
    void cleanupTestCase() {
        testdb::exec("report", "delete from lst_deb_always where town_id = " + TestTown);
        dm.reset();
        testdb::dropLinkIfAny("sqllayer");
    }

    void lexerFindsParametersOnlyInCode() {
        const QString text =
            "select ':skip', \"a:b\" from t -- :comment\n"
            "where x = :First and y = :second /* :c */ and z = :FIRST and w::int = 1";
        // The expected list shows what is skipped: quoted literals, quoted identifiers, line and
        // block comments, and the :: cast. It also shows that :FIRST repeats :First in another
        // case and is listed once, under its first spelling, in order of first appearance.
        QCOMPARE(sqllex::parameterNames(text), QStringList({"First", "second"}));
    }

    void dialectRewritesOnlyCode() {
        // sysdate is rewritten only as a bare word of code. Inside a literal, after a dot as a
        // column name, or inside a comment it stays. The table@link form becomes link.table.
        const auto t = oracle::translate(
            "select 'x@y sysdate', a.sysdate, sysdate -- t@l sysdate\nfrom t_users@kna t1");
        QCOMPARE(t.sql,
                 QString("select 'x@y sysdate', a.sysdate, localtimestamp(0) -- t@l sysdate\n"
                         "from kna.t_users t1"));
        // An operator's link is read through the server's function of the
        // link's name; the link and every literal of such a statement travel
        // bound, since they name the operator.
        const auto u = oracle::translate("select t.name from t_operators@A#b t "
                                         "where t.login_name = upper('a#b') and t.note <> 'it''s'");
        // One counter numbers the link and the literals together (_1, _2, _3). The doubled quote
        // in 'it''s' is bound as the single value it's.
        QCOMPARE(u.sql, QString("select t.name from tulmina_link.t_operators(:tulmina_link_1) t "
                                "where t.login_name = upper(:tulmina_literal_2) and t.note <> "
                                ":tulmina_literal_3"));
        QCOMPARE(u.values.size(), size_t(3));
        // The bound link name keeps its written case, A#b, beside the literal a#b.
        QCOMPARE(u.values[0].second.toString() + u.values[1].second.toString() + "|" +
                     u.values[2].second.toString(),
                 QString("A#ba#b|it's"));
    }

    void dialectAliasesSubqueryInFrom() {
        // An unaliased subquery in FROM gets a generated alias right after its closing
        // parenthesis, ahead of order by. An alias already present, like q, is left alone. A
        // parenthesis nested inside the subquery, as in (1), does not end it early.
        QCOMPARE(oracle::translate("select * from (select 1 as a) order by a").sql,
                 QString("select * from (select 1 as a) subquery_1 order by a"));
        QCOMPARE(oracle::translate("select * from (select 1 as a) q").sql,
                 QString("select * from (select 1 as a) q"));
        QCOMPARE(oracle::translate("select f(x) from (select (1) as x)").sql,
                 QString("select f(x) from (select (1) as x) subquery_1"));
    }

    // Link statements become calls of the server's link functions; the name,
    // the user and the password are bound values, never statement text.
    void dialectLinkStatements() {
        // The double-quoted password may hold a single quote. The using clause does not appear in
        // the rewritten call.
        const auto c = oracle::translate(
            "create database link Ivanova connect to Ivanova identified by \"p'w\" using "
            "'127.0.0.1:55432/kvarn'");
        QCOMPARE(c.sql, QString("select tulmina_link.create_link(:tulmina_link_name, "
                                ":tulmina_link_user, :tulmina_link_password)"));
        QCOMPARE(c.values.size(), size_t(3));
        QCOMPARE(c.values[0].second.toString() + c.values[1].second.toString() +
                     c.values[2].second.toString(),
                 QString("IvanovaIvanovap'w"));
        // Besides the bound values, the result carries the password on its own, the kind of link
        // action, and the link name in lower case.
        QCOMPARE(c.secret, QString("p'w"));
        QCOMPARE(c.link, oracle::LinkAction::Create);
        QCOMPARE(c.linkName, QString("ivanova"));
        const auto d = oracle::translate("drop database link IVANOVA");
        QCOMPARE(d.sql, QString("select tulmina_link.drop_link(:tulmina_link_name)"));
        // The bound name of a dropped link keeps its written case, while linkName above is
        // lower-cased.
        QCOMPARE(d.values[0].second.toString(), QString("IVANOVA"));
        QCOMPARE(d.link, oracle::LinkAction::Drop);
        // A create statement without identified by and using is rejected while translating, before
        // anything reaches the server.
        QVERIFY_THROWS_EXCEPTION(DbError, oracle::translate("create database link x connect to y"));
    }

    void storedTextsAreExact() {
        // These counts and texts pin the stored queries exactly. sqPayDeb is stored empty, and
        // later tests fill it.
        QCOMPARE(dm->sqLstPhonDelTab->lines().size(), 26);
        QCOMPARE(dm->sqListPhone->lines().size(), 34);
        QCOMPARE(dm->sqSettlement->lines().size(), 4);
        QCOMPARE(dm->sqListPhone->lines().at(33), QString("-- and t1.user_id = 4000083845"));
        QCOMPARE(dm->sqLstPhonDelTab->lines().at(18), QString("where"));
        QCOMPARE(dm->sqPhoneInd->parameterNames(), QStringList{"town"});
        QCOMPARE(dm->sqPayDeb->lines().size(), 0);
        QCOMPARE(dm->SQLConnectionKvarn.params().size(), 12);
        QCOMPARE(dm->SQLConnectionKvarn.params().at(8),
                 QString("Oracle TransIsolation=ReadCommited"));
        // text() joins the lines with CRLF and ends with one as well.
        QCOMPARE(dm->sqCreateDropChannel->text(),
                 QString("select *\r\nfrom all_db_links t\r\nwhere t.db_link = :name_link\r\n"));
    }

    void replacingLinesKeepsTheCountAndRejectsLinesPastTheEnd() {
        SqlQuery& q = *dm->sqLstPhonDelTab;
        fillDebtorConditions(q);
        QCOMPARE(q.lines().size(), 26);
        // Valid indices run from 0 to 25. Both 26 and -1 throw ProgramError and leave the count
        // unchanged.
        QVERIFY_THROWS_EXCEPTION(ProgramError, q.replaceLine(26, "x"));
        QVERIFY_THROWS_EXCEPTION(ProgramError, q.replaceLine(-1, "x"));
        QCOMPARE(q.lines().size(), 26);
    }

    void debtorTemplateAsStoredIsRejectedAndFilledRuns() {
        SqlQuery stored(dm->SQLConnectionKvarn, "stored", TdmCommon::debtorTemplateLines());
        // The template with its condition lines still unfilled fails on the server, and a failed
        // open leaves the query closed.
        QVERIFY_THROWS_EXCEPTION(DbError, stored.open());
        QVERIFY(!stored.isOpen());

        SqlQuery& q = *dm->sqLstPhonDelTab;
        fillDebtorConditions(q);
        q.open();
        QStringList phones;
        // PHONE and phone name the same column, so column lookup ignores case.
        for (; !q.eof(); q.next())
            phones << (q.value("PHONE").isNull() ? "<null>" : q.asString("phone"));
        // Six-character tails are not used for this town: five characters from the sixth.
        // The number of nine characters gives a null phone, which sorts last; the shared
        // number appears once per account.
        QCOMPARE(phones, QStringList({"20001", "20003", "20003", "<null>"}));
    }

    void replacingALineClosesAndTheNewTextRuns() {
        SqlQuery& q = *dm->sqLstPhonDelTab;
        fillDebtorConditions(q);
        q.open();
        QVERIFY(q.isOpen());
        // Replacing a line of an open query closes it. With cur_deb < -25 only the rows at -30 and
        // -31 remain, hence 2.
        q.replaceLine(23, " and cur_deb < -25");
        QVERIFY(!q.isOpen());
        q.open();
        int rows = 0;
        for (; !q.eof(); q.next())
            ++rows;
        QCOMPARE(rows, 2);
    }

    void firstRunsTheStatementAgainOnlyAfterMoving() {
        SqlQuery& q = *dm->sqLstPhonDelTab;
        fillDebtorConditions(q);
        q.open();
        // first() on the first row is a no-op, so rowIndex stays 0 and nothing is rerun.
        q.first(); // on the first row: nothing runs, the row stays
        QCOMPARE(q.rowIndex(), 0);
        while (!q.eof())
            q.next();
        // This row is added after the result was read to its end. The first() below sees it only
        // if it runs the statement again: four debtor rows plus this one make 5.
        testdb::exec("report", "insert into lst_deb_always values ('4217220009', -90, 9, " +
                                   TestTown + ", 2700000000000, 'N', '01.01.2001')");
        q.first();
        int rows = 0;
        for (; !q.eof(); q.next())
            ++rows;
        // The extra row is deleted before the comparison, because a failing QCOMPARE returns at
        // once and would leave it behind.
        testdb::exec("report",
                     "delete from lst_deb_always where user_id = 9 and town_id = " + TestTown);
        QCOMPARE(rows, 5);
    }

    void parametersAreDerivedFromTheTextAndKeepTheirValues() {
        SqlQuery q(dm->SQLConnectionKvarn, "p", TdmCommon::linkCheckLines());
        q.setParamText("name_link", "KNA");
        q.replaceLine(0, "select db_link");
        QCOMPARE(q.paramValue("name_link").toString(), QString("KNA"));
        q.open();
        QCOMPARE(q.asString("db_link"), QString("KNA"));
        // clear() empties the text and with it the parameter list. Setting a parameter the current
        // text lacks throws ProgramError.
        q.clear();
        QVERIFY(q.parameterNames().isEmpty());
        q.addLine("select :other as x");
        QCOMPARE(q.parameterNames(), QStringList{"other"});
        QVERIFY_THROWS_EXCEPTION(ProgramError, q.setParamText("name_link", "X"));
    }

    void nullReadsOfAnEmptyResult() {
        SqlQuery& q = *dm->sqCreateDropChannel;
        // The stored channel query is emptied and refilled with the link-check lines, so its
        // parameter becomes name_link.
        q.clear();
        for (const QString& line : TdmCommon::linkCheckLines())
            q.addLine(line);
        q.setParamText("name_link", "NO_SUCH_LINK");
        q.open();
        // An empty result is at eof straight after open. Reads then give null, an empty string and
        // 0.0, but requireText turns the null into a DbError.
        QVERIFY(q.eof());
        QVERIFY(q.value("DB_LINK").isNull());
        QCOMPARE(q.asString("db_link"), QString());
        QCOMPARE(q.asFloat("db_link"), 0.0);
        QVERIFY_THROWS_EXCEPTION(DbError, requireText(q.value("db_link"), "db_link"));
        // An unknown column throws ProgramError even when there are no rows.
        QVERIFY_THROWS_EXCEPTION(ProgramError, q.value("no_such_column"));
        q.close();
        q.close(); // closing a closed query does nothing
    }

    void fixedPointConversion() {
        // Four decimals are kept and the rest dropped: 12.34567 times 10000 is 123456.7, giving
        // 123456 and not 123457. -7 becomes -70000. Text that is not a number, and null, throw
        // DbError.
        QCOMPARE(requireFixed4(QVariant("12.34567"), "x"), qint64(123456));
        QCOMPARE(requireFixed4(QVariant("-7"), "x"), qint64(-70000));
        QVERIFY_THROWS_EXCEPTION(DbError, requireFixed4(QVariant("abc"), "x"));
        QVERIFY_THROWS_EXCEPTION(DbError, requireFixed4(QVariant(), "x"));
    }

    void serverErrorsCarryTheServerTextAndLeaveTheConnectionUsable() {
        SqlQuery q(dm->SQLConnectionKvarn, "bad", {"select * from no_such_table"});
        try {
            q.open();
            QFAIL("no error");
        } catch (const DbError& e) {
            // The server's own message text is kept in the DbError.
            QVERIFY2(e.message().contains("relation \"no_such_table\" does not exist"),
                     qPrintable(e.message()));
        }
        QVERIFY_THROWS_EXCEPTION(DbError, dm->SQLConnectionKvarn.executeDirect("selec 1"));
        // After a failed open and a failed direct statement, the same connection still runs. A
        // select reports its row count, here 1.
        QCOMPARE(dm->SQLConnectionKvarn.executeDirect("select 1"), 1);
    }

    void directExecutionReportsAffectedRows() {
        auto& c = dm->SQLConnectionKvarn;
        // An insert reports the rows it affected: generate_series from 91001 to 91003 gives 3. A
        // select of two rows gives 2.
        QCOMPARE(c.executeDirect("insert into pays_debs_tmp_r "
                                 "select generate_series(91001, 91003), current_date"),
                 3);
        testdb::exec("report", "delete from pays_debs_tmp_r where user_id between 91001 and 91003");
        QCOMPARE(c.executeDirect("select generate_series(1, 2)"), 2);
    }

    void oracleTextsRunUnchanged() {
        // Oracle-style text runs as written. sysdate inside a string stays text, to_char and
        // to_date read dd.mm.yyyy, and concatenating null yields 'a' rather than null.
        SqlQuery q(dm->SQLConnectionKvarn, "lit",
                   {"select 'mail@host sysdate' as t, to_char(sysdate, 'dd.mm.yyyy') as d,",
                    "'a' || null as c, to_date('01.06.2008') as d2"});
        q.open();
        QCOMPARE(q.asString("t"), QString("mail@host sysdate"));
        QCOMPARE(q.asString("d"), QDate::currentDate().toString("dd.MM.yyyy"));
        QCOMPARE(q.asString("c"), QString("a"));
        // to_date with one argument reads 01.06.2008 as the first of June, 2008.
        QCOMPARE(q.value("d2").toDate(), QDate(2008, 6, 1));
    }

    void snapshotInsertTextStoresToday() {
        testdb::exec("report", "delete from pays_debs_tmp where user_id = 4000083845");
        SqlQuery& q = *dm->sqPayDeb;
        q.clear();
        q.addLine("insert into PAYS_DEBS_TMP values (4000083845, "
                  "to_date(to_char(sysdate,'dd.mm.yyyy')))");
        q.execSQL();
        // The stored date is read back through a separate report connection in ISO form. The row
        // is deleted before the comparison, so a failure leaves nothing behind.
        const QString stored =
            testdb::scalar("report", "select to_char(pay_date, 'yyyy-mm-dd') from pays_debs_tmp "
                                     "where user_id = 4000083845")
                .toString();
        testdb::exec("report", "delete from pays_debs_tmp where user_id = 4000083845");
        QCOMPARE(stored, QDate::currentDate().toString(Qt::ISODate));
    }

    // A prepared statement is sent as written: its number literals stay literals,
    // so "order by 1" still orders by the first column.
    void executedStatementsKeepTheirNumberLiterals() {
        testdb::exec("report", "delete from pays_debs_tmp_r where user_id in (11, 12, 13)");
        SqlQuery& q = *dm->sqPayDeb;
        q.clear();
        q.addLine("insert into PAYS_DEBS_TMP_R select u, to_date('01.02.2003') from "
                  "(select 13 as u union all select 11 union all select 12) v order by 1 limit 1");
        q.execSQL();
        QCOMPARE(testdb::column("report", "select user_id || ' ' || to_char(pay_date, "
                                          "'yyyy-mm-dd') from pays_debs_tmp_r where user_id in "
                                          "(11, 12, 13)"),
                 QStringList{"11 2003-02-01"});
        q.clear();
        q.addLine("insert into no_such_table values (1)");
        // A failing prepared statement throws DbError; the cleanup delete below still runs because
        // the throw is caught by the macro.
        QVERIFY_THROWS_EXCEPTION(DbError, q.execSQL());
        testdb::exec("report", "delete from pays_debs_tmp_r where user_id in (11, 12, 13)");
    }

    void blockStatementsBindTheirUserIds() {
        testdb::exec("report", "delete from pays_debs_tmp where user_id between 31 and 33");
        // The ids are passed unordered. All three rows must appear, each with today's date.
        dm->insertSnapshotRows(SnapshotTableMain, {31, 33, 32});
        QCOMPARE(testdb::column("report",
                                "select user_id from pays_debs_tmp where user_id "
                                "between 31 and 33 and pay_date = current_date order by 1"),
                 QStringList({"31", "32", "33"}));
        testdb::exec("report", "delete from pays_debs_tmp where user_id between 31 and 33");
        const QString known =
            testdb::scalar("kvarn", "select min(user_id) from t_users").toString();
        // The known id is passed twice, beside 1. The result holds the known id once, with a
        // non-empty address, and no entry for 1.
        const auto found = dm->addressesOf({known.toLongLong(), 1, known.toLongLong()});
        QCOMPARE(found.keys(), QList<qint64>{known.toLongLong()});
        QVERIFY(!found.value(known.toLongLong()).address.isEmpty());
        // sqListPhone's last line is rewritten to an in-list with one placeholder per id passed,
        // three here, the duplicate included.
        QCOMPARE(dm->sqListPhone->lines().at(33),
                 QString(" and t1.user_id in (:user_1, :user_2, :user_3)"));
    }

    void aPasswordWithASemicolonAndLineBreakReachesTheLinkWhole() {
        auto& c = dm->SQLConnectionKvarn;
        testdb::createOperator("sqlnl", "a;\nb", "Перенос", 78);
        testdb::dropLinkIfAny("sqlnl");
        // The password holds a semicolon and a line break. Reading the operator's name through the
        // link shows the password reached it whole, and the non-ASCII name comes back intact.
        c.executeDirect("create database link sqlnl connect to sqlnl identified by \"a;\nb\" "
                        "using '127.0.0.1:55432/kvarn'");
        SqlQuery lookup(c, "lookup",
                        {"select t.name from t_operators@sqlnl t where t.login_name = 'SQLNL'"});
        lookup.open();
        QCOMPARE(lookup.asString("name"), QString("Перенос"));
        lookup.close();
        c.executeDirect("drop database link sqlnl");
        testdb::dropOperator("sqlnl");
    }

    void addressQueryReadsThroughTheFixedLink() {
        SqlQuery& q = *dm->sqListPhone;
        q.open(); // as stored: every subscriber
        QVERIFY(!q.eof());
        const QString uid =
            testdb::scalar("kvarn", "select min(user_id) from t_users "
                                    "where flat is null and house_id in "
                                    "(select house_id from o_houses where corpus = '2')")
                .toString();
        // The chosen user has no flat and lives in a house whose corpus is '2'. The address text
        // shows the corpus as /2 and leaves out the flat part, and only that one row comes back.
        q.replaceLine(33, " and t1.user_id = " + uid);
        q.open();
        QVERIFY(q.asString("ClientInfoWithoutName").contains("/2 "));
        QVERIFY(!q.asString("ClientInfoWithoutName").contains("кв."));
        q.next();
        QVERIFY(q.eof());
    }

    void linksFailAtFirstUseWithAWrongPasswordAndWorkWithTheRightOne() {
        auto& c = dm->SQLConnectionKvarn;
        testdb::createOperator("sqltest", "right-pw", "Тестов Тест", 77);
        testdb::dropLinkIfAny("sqltest");
        const QString create = "create database link sqltest connect to sqltest identified by "
                               "\"%1\" using '127.0.0.1:55432/kvarn'";
        // Creating a link with a wrong password succeeds and reports 0 rows. The failure comes
        // only when the link is first read through.
        QCOMPARE(c.executeDirect(create.arg("wrong-pw")), 0);
        SqlQuery lookup(c, "lookup",
                        {"select t.oper_id", ", t.name as operator_name",
                         "from t_operators@sqltest t", "where t.login_name = upper('sqltest')"});
        try {
            lookup.open();
            QFAIL("a wrong password worked");
        } catch (const DbError& e) {
            // The error text of that failure must not carry the password.
            QVERIFY(!e.message().contains("wrong-pw"));
        }
        QCOMPARE(c.executeDirect("drop database link sqltest"), 0);
        QVERIFY(!testdb::linkExists("sqltest"));

        c.executeDirect(create.arg("right-pw"));
        // With the right password, the link is found by its upper-case name. The same lookup
        // object, reopened, now returns the operator's row.
        SqlQuery check(c, "check", TdmCommon::linkCheckLines());
        check.setParamText("name_link", "SQLTEST");
        check.open();
        QCOMPARE(check.asString("DB_LINK"), QString("SQLTEST"));
        lookup.open();
        QCOMPARE(lookup.asString("operator_name"), QString("Тестов Тест"));
        // OPER_ID 77 read as a four-decimal fixed value gives 770000.
        QCOMPARE(requireFixed4(lookup.value("OPER_ID"), "OPER_ID"), qint64(770000));
        c.executeDirect("drop database link sqltest");
        testdb::dropOperator("sqltest");
        // Dropping a link that no longer exists throws, and so does dropping kna.
        QVERIFY_THROWS_EXCEPTION(DbError, c.executeDirect("drop database link sqltest"));
        QVERIFY_THROWS_EXCEPTION(DbError, c.executeDirect("drop database link kna"));
    }

    void severalQueriesStandOpenAtOnce() {
        SqlQuery a(dm->SQLConnectionKvarn, "a", {"select generate_series(1, 45) as n"});
        SqlQuery b(dm->SQLConnectionKvarn, "b", {"select generate_series(101, 120) as n"});
        a.open();
        b.open();
        QList<int> seenA, seenB;
        // Two results are read in turn, with a direct statement between each step. b ends after
        // its 20 rows while a goes on to 45.
        while (!a.eof()) {
            seenA << int(a.asFloat("n"));
            if (!b.eof()) {
                seenB << int(b.asFloat("n"));
                b.next();
            }
            dm->SQLConnectionKvarn.executeDirect("select 1");
            a.next();
        }
        QCOMPARE(seenA.size(), 45);
        QCOMPARE(seenA.last(), 45);
        QCOMPARE(seenB.size(), 20);
        QVERIFY(b.eof());
        // Each of the 40 queries is destroyed open at the end of its loop pass.
        for (int i = 0; i < 40; ++i) { // many cursors given up one after another
            SqlQuery c(dm->SQLConnectionKvarn, "c", {"select 1 as one"});
            c.open();
            QCOMPARE(c.asString("one"), QString("1"));
        }
        // Results are read whole: nothing of a, b or those given up is held on the server.
        QCOMPARE(testdb::serverCursors(dm->SQLConnectionKvarn), 0);
    }

    // A link whose check cannot be recorded (the recorder kept out) is not
    // made, and the connection goes on.
    void aLinkIsCreatedWholeOrNotAtAll() {
        testdb::dropLinkIfAny("halflink");
        // With the recorder role kept from logging in, the link's check cannot be recorded. The
        // scope guard gives the login back on every exit, including an early return from a failed
        // check.
        testdb::exec("report", "alter role tulmina_recorder nologin");
        const auto restore =
            qScopeGuard([] { testdb::exec("report", "alter role tulmina_recorder login"); });
        QVERIFY_THROWS_EXCEPTION(
            DbError,
            dm->SQLConnectionKvarn.executeDirect(
                "create database link halflink connect to halflink identified by \"pw\" using "
                "'127.0.0.1:55432/kvarn'"));
        // The failed create leaves no link behind, and the connection still answers.
        QVERIFY(!testdb::linkExists("halflink"));
        QCOMPARE(dm->SQLConnectionKvarn.executeDirect("select 1"), 1);
    }

    // A server that takes the connection and never answers: the program gives
    // up on it, and its event loop goes on meanwhile.
    void aServerThatNeverAnswersIsWaitedForInTheEventLoop() {
        QTcpServer silent;
        // The listener takes the TCP connection but never speaks the database protocol.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const auto made =
            SqlConnection::make("silent", "QPSQL",
                                {QString("DataBase=127.0.0.1:%1/report").arg(silent.serverPort()),
                                 "User_Name=tulmina_svc", "Password=x"});
        SqlConnection& c = *made;
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        // The timer ticks every 100 ms. At least 20 ticks during open means the event loop kept
        // running for about two seconds or more while the connection was waited for.
        tick.start(100);
        try {
            c.open();
            QFAIL("connected to a server that never answered");
        } catch (const ConnectionFailure& failure) {
            QCOMPARE(failure.cause(), ConnectionFailure::Cause::Unreachable);
        }
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
        QVERIFY(!c.connected());
    }

    // A busy server takes the connection at once and shakes hands seconds
    // later: the program waits for it, and is connected.
    void aBusyServerThatAnswersLateIsConnectedTo() {
        // The proxy takes the connection at once and passes it on to port 55432 only after its
        // delay.
        DelayedProxy busy(55432, 7000);
        QStringList params = TdmCommon::connectionParams();
        // The program's own parameters are used, with only DataBase pointed at the proxy's port.
        params.replaceInStrings(QRegularExpression("^DataBase=.*"),
                                QString("DataBase=127.0.0.1:%1/report").arg(busy.port()));
        const auto made = SqlConnection::make("busy", "QPSQL", params);
        const TdmCommon program;
        // The CA and the client certificate and key are taken from a freshly built data module's
        // connection.
        made->setTrustedCa(program.SQLConnectionKvarn.trustedCa());
        made->setClientCertificate(program.SQLConnectionKvarn.clientCert(),
                                   program.SQLConnectionKvarn.clientKey());
        made->open();
        QVERIFY(made->connected());
        QCOMPARE(made->executeDirect("select 1"), 1);
    }

    void releasedQueriesCannotBeUsed() {
        TdmCommon other;
        // Releasing the query object makes released() true, and any later use through -> throws
        // ProgramError.
        other.sqTownId.release();
        QVERIFY(other.sqTownId.released());
        QVERIFY_THROWS_EXCEPTION(ProgramError, other.sqTownId->open());
        other.sqTownId.release(); // a second release does nothing
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application. The .moc include supplies the
// meta-object code that Q_OBJECT needs for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSqlLayer)
#include "test_sqllayer.moc"
