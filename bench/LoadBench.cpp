/*
 * Drives many workstations against one server at once and checks what the server kept afterwards.
 * runWorkstations loads the test data, makes the operators, and starts N copies of this same
 * executable in "workstation" mode, sending each one's standard output to a file of its own. While
 * they run, it samples the client connections once a second. Each workstation loops sessions until
 * the shared end time: a sign-in through the real dialog and loop, K runs into a sink spreadsheet,
 * and a close that drops the link. The text lines "step seconds rest" and "error step message" are
 * the only contract between the workstations and Tally::take, which later adds up those files for
 * the percentiles and the server checks.
 */
#include "bench/LoadBench.h"

#include "app/SignIn.h"
#include "app/fmPassword.h"
#include "data/DbError.h"
#include "data/Session.h"
#include "data/fmCommonDM.h"
#include "lists/GenerationRun.h"
#include "lists/RunObserver.h"
#include "platform/Spreadsheet.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/TestDb.h"
#include "tests/support/WindowFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int Settlements = 10;
constexpr int DebtorsPerSettlement = 2000;
constexpr int ExchangesPerSettlement = 3;
constexpr int DefaultRunsPerSession = 3;
// Far from the sample data's user ids and from the other benchmarks'.
constexpr qint64 FirstLoadUser = 9500000000;
// Inclusive upper bound of the load's user ids. 9500000000 + 10 * 2000 = 9500020000, which is
// exactly the largest id that makeLoadData creates (FirstLoadUser + 9 * 2000 + 2000).
constexpr qint64 LastLoadUser = FirstLoadUser + Settlements * DebtorsPerSettlement;
const QString LoadPassword = QStringLiteral("load-pw-2026");
const QString OperatorPrefix = QStringLiteral("loadws");

// Gives "loadws" for a single shared operator, otherwise "loadws" plus the one-based, zero-padded
// index. Workstation 0 becomes "loadws01" and workstation 11 becomes "loadws12". checkServer finds
// every one of these names by the common prefix.
QString operatorLogin(int workstation, bool oneOperator) {
    return oneOperator
               ? OperatorPrefix
               : OperatorPrefix + QStringLiteral("%1").arg(workstation + 1, 2, 10, QChar('0'));
}

// Settlement k must agree with the phone numbers that makeLoadData generates. For k = 0 this is
// "Тест-Нагрузка-01" with town id 2799999800100 and codes 430101, 430102 and 430103. The generated
// phones of k = 0 are "4301" followed by a two-digit exchange 01..03, so they fall under these
// codes.
fixture::Settlement loadSettlement(int k) {
    fixture::Settlement s{QStringLiteral("Тест-Нагрузка-%1").arg(k + 1, 2, 10, QChar('0')),
                          QString::number(2799999800000 + 100 * (k + 1)),
                          QStringLiteral("2799999800000"),
                          {}};
    for (int e = 1; e <= ExchangesPerSettlement; ++e)
        s.codes << QStringLiteral("43%1%2").arg(k + 1, 2, 10, QChar('0')).arg(e, 2, 10, QChar('0'));
    return s;
}

double secondsSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e9;
}

// ---- one workstation ------------------------------------------------------

// Takes the report's rows and keeps nothing but a count; the saved workbook
// is a small file, so that the run's rename into place has something to move.
class SinkSpreadsheet : public Spreadsheet {
public:
    void connect() override {}
    void openWorkbook(const QString&) override {}
    // The two-argument open starts a new report, so the count restarts. The one-argument overload
    // leaves the count as it is.
    void openWorkbook(const QString&, const QString&) override { rows_ = 0; }
    void writeRows(int, int, const std::vector<Row>& rows) override { rows_ += rows.size(); }
    void alignRight(int, int, int) override {}
    void setBold(int, int, int) override {}
    void hideColumn(int) override {}
    // The row count is written as decimal text. If the file cannot be opened or nothing is
    // written, this throws a std::runtime_error, and runSession reports that run as an error.
    void saveWorkbookAside(const QString& path) override {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray::number(qulonglong(rows_))) <= 0)
            throw std::runtime_error("the sink's workbook could not be written");
    }
    void markSaved() override {}
    void makeVisible() override {}
    void disconnect() override {}
    void closeWorkbook() override {}

private:
    size_t rows_ = 0;
};

class QuietObserver : public RunObserver {
    void busy() override {}
    void progressStarted(int) override {}
    void progress(int) override {}
    void progressFinished() override {}
};

void report(const char* step, double seconds, const QString& rest = {}) {
    // Each line is flushed at once. Lines already reported stay in the output file even if the
    // process ends abnormally afterwards.
    std::printf("%s %.4f %s\n", step, seconds, rest.toUtf8().constData());
    std::fflush(stdout);
}

void reportError(const char* step, const QString& message) {
    QString line = message;
    // Tally::take splits the output on newlines. A multi-line message would otherwise turn into
    // extra lines that get parsed as steps.
    line.replace(u'\n', u' ');
    std::printf("error %s %s\n", step, line.toUtf8().constData());
    std::fflush(stdout);
}

// The sign-in as the user makes it: the program's dialog and loop, the name
// and password typed, OK pressed once.
bool signIn(TdmCommon& dm, const QString& login, const QString& password) {
    QElapsedTimer t;
    t.start();
    TPasswordDlg dialog;
    ModalDriver driver;
    // The typing and the OK press are queued before the loop runs, so they act on the modal dialog
    // once exec() shows it. The timer also includes building the dialog.
    driver.then(fixture::typeSignIn(login, password));
    runSignInLoop(dialog, dm);
    // runSignInLoop resets the process-wide signInState on entry. After the loop, a sign-in that
    // is still pending means every attempt was used up or the dialog was cancelled.
    if (signInState().SignInPending) {
        reportError("signin", signInState().lastFailure);
        return false;
    }
    report("signin", secondsSince(t));
    return true;
}

// The window's close: the link dropped, one that is already gone taken as
// dropped.
void closeSession(TdmCommon& dm) {
    QElapsedTimer t;
    t.start();
    const QString login = session().OperatorLogin;
    try {
        // The link has the operator's login as its name, so dropping it ends the session on the
        // server side.
        dm.SQLConnectionKvarn.executeDirect(QStringLiteral("drop database link ") + login);
    } catch (const DbError&) {
        // A failed drop is rethrown only if the link still exists. The close time is reported only
        // when this call returns normally.
        if (dm.hasDatabaseLink(login))
            throw;
    }
    report("close", secondsSince(t));
}

RunParameters analysisOf(const fixture::Settlement& s) {
    RunParameters p;
    p.clientKindText = QStringLiteral("Квартирники");
    p.settlement = {s.name, s.townId, s.territory, false};
    // This is always 3 here, since loadSettlement adds ExchangesPerSettlement codes.
    p.exchangeCount = int(s.codes.size());
    p.listKind = Analysis;
    p.listKindText = QStringLiteral("Анализ");
    return p;
}

void runSession(const QString& login, const QString& password, const RunParameters& choice,
                const QString& workDir, qint64 endMs, int runs) {
    // Each session builds a fresh data module, so every sign-in goes through attempt()'s
    // connection opening and server-side check again.
    TdmCommon dm;
    if (!signIn(dm, login, password)) {
        QThread::msleep(200); // a refused workstation does not spin
        return;
    }
    QuietObserver observer;
    SinkSpreadsheet sink;
    GenerationRun engine(dm, observer);
    // Runs stop at the requested count or at the end time, whichever comes first. A run that
    // throws is reported, and the loop goes on to the next one.
    for (int r = 0; r < runs && QDateTime::currentMSecsSinceEpoch() < endMs; ++r) {
        QElapsedTimer t;
        t.start();
        try {
            const RunOutcome outcome = engine.run(choice, workDir, &sink);
            // The debtor count becomes the third field of the line. Tally adds it up as the rows
            // that checkServer compares with the snapshot rows.
            report("run", secondsSince(t), QString::number(outcome.debtorCount));
        } catch (const std::exception& e) {
            reportError("run", QString::fromUtf8(e.what()));
        }
    }
    try {
        // The close is attempted even when some or all of the runs failed, so the link does not
        // outlive the session.
        closeSession(dm);
    } catch (const std::exception& e) {
        reportError("close", QString::fromUtf8(e.what()));
    }
}

// ---- the load -------------------------------------------------------------

void removeLoadData() {
    const QString range =
        QStringLiteral(" where user_id between %1 and %2").arg(FirstLoadUser).arg(LastLoadUser);
    testdb::exec("report", "delete from lst_deb_always" + range);
    testdb::removeSnapshots(FirstLoadUser, LastLoadUser);
    testdb::exec("kvarn", "delete from t_users" + range);
    testdb::exec("report", "delete from atstown where name like 'Тест-Нагрузка-%'");
}

void makeLoadData() {
    // Old load data is removed first, so a rerun after an interrupted load starts from the same
    // state.
    removeLoadData();
    for (int k = 0; k < Settlements; ++k) {
        const fixture::Settlement s = loadSettlement(k);
        fixture::addSettlement(s);
        // For k = 0 and i = 7, the generated row has phone "4301" || "02" || "0007", debt -(7 %
        // 5000) - 1.5 = -8.5, and user id 9500000007. Each settlement's debtors take the next 2000
        // ids.
        testdb::exec("report",
                     QStringLiteral("insert into lst_deb_always select "
                                    "'43%1' || lpad((1 + i % %2)::text, 2, '0') || "
                                    "lpad(i::text, 4, '0'), -(i % 5000) - 1.5, %3 + i, %4, %5, "
                                    "'N', date '2001-01-01' from generate_series(1, %6) i")
                         .arg(k + 1, 2, 10, QChar('0'))
                         .arg(ExchangesPerSettlement)
                         .arg(FirstLoadUser + qint64(k) * DebtorsPerSettlement)
                         .arg(s.townId, s.territory)
                         .arg(DebtorsPerSettlement));
    }
    // This creates 20000 users with ids FirstLoadUser + 1 onward, matching the debtors' ids. Their
    // house ids are cycled through the houses that already exist.
    testdb::exec("kvarn",
                 QStringLiteral("with h as (select array_agg(house_id) ids from o_houses) "
                                "insert into t_users (user_id, account, name, flat, house_id) "
                                "select %1 + i, lpad(i::text, 6, '0'), 'Нагрузкин Абонент ' "
                                "|| i, (i % 120)::text, h.ids[1 + i % cardinality(h.ids)] "
                                "from generate_series(1, %2) i, h")
                     .arg(FirstLoadUser)
                     .arg(Settlements * DebtorsPerSettlement));
    // The statistics are refreshed so that the runs are planned against the new row counts.
    testdb::exec("report", "analyze lst_deb_always");
    testdb::exec("report", "analyze atstown");
    testdb::exec("report", "analyze tulmina_kna.t_users");
}

struct Step {
    // One entry per reported line of the step. rows adds up the lines' third field.
    QList<double> seconds;
    qint64 rows = 0;
};

struct Tally {
    std::map<QString, Step> steps;
    std::map<QString, int> errors; // "step: message" -> count
    int peakReporting = 0;
    int peakBilling = 0;

    // Lines are split on single spaces. The sign-in and close lines have an empty third word, and
    // toLongLong turns that into 0 rows. Error lines are counted per distinct "step: message", so
    // repeated failures collapse into one entry with a count.
    void take(const QString& output) {
        for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList words = line.split(u' ');
            if (words.value(0) == QLatin1String("error")) {
                errors[words.value(1) + QStringLiteral(": ") + words.mid(2).join(u' ')] += 1;
                continue;
            }
            Step& step = steps[words.value(0)];
            step.seconds << words.value(1).toDouble();
            step.rows += words.value(2).toLongLong();
        }
    }
    int errorCount() const {
        int n = 0;
        for (const auto& [what, count] : errors)
            n += count;
        return n;
    }
};

// Nearest-rank percentile over a sorted copy, returning 0 for an empty list. With 10 values, p =
// 0.95 gives ceil(9.5) - 1 = 9, the largest value. p = 0.5 gives ceil(5) - 1 = 4, the fifth
// smallest.
double percentile(QList<double> v, double p) {
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const qsizetype at = std::max<qsizetype>(0, qsizetype(std::ceil(p * double(v.size()))) - 1);
    return v[std::min(at, v.size() - 1)];
}

// Client connections to each database now, for the peaks.
void sampleConnections(Tally& tally) {
    // Both counts come back as one text value, "report kvarn", which is then split on the space.
    const QStringList counts =
        testdb::column("report", "select count(*) filter (where datname = 'report') || ' ' || "
                                 "count(*) filter (where datname = 'kvarn') from pg_stat_activity "
                                 "where backend_type = 'client backend' and usename <> 'postgres'");
    const QStringList both = counts.value(0).split(u' ');
    // Only the largest value seen across all samples is kept.
    tally.peakReporting = std::max(tally.peakReporting, both.value(0).toInt());
    tally.peakBilling = std::max(tally.peakBilling, both.value(1).toInt());
}

void printSteps(const Tally& tally, double minutes) {
    std::printf("%-8s %7s %8s %8s %8s\n", "step", "count", "p50 s", "p95 s", "max s");
    for (const char* name : {"signin", "run", "close"}) {
        const auto found = tally.steps.find(QString::fromLatin1(name));
        const QList<double> v =
            found == tally.steps.end() ? QList<double>() : found->second.seconds;
        std::printf("%-8s %7lld %8.3f %8.3f %8.3f\n", name, qlonglong(v.size()), percentile(v, 0.5),
                    percentile(v, 0.95), percentile(v, 1.0));
    }
    const auto runs = tally.steps.find(QStringLiteral("run"));
    const double runCount = runs == tally.steps.end() ? 0 : double(runs->second.seconds.size());
    // The rate divides by the requested minutes, not by the measured time. For example, 90 runs
    // over 1.5 minutes prints 60.
    std::printf("runs a minute: %.0f\n", runCount / minutes);
    std::printf("errors: %d\n", tally.errorCount());
    for (const auto& [what, count] : tally.errors)
        std::printf("  %5d x %s\n", count, what.toUtf8().constData());
    std::printf("client connections at most: reporting %d, billing %d\n", tally.peakReporting,
                tally.peakBilling);
}

// What the server kept, against what the workstations were told.
bool checkServer(const Tally& tally, const QString& since) {
    bool ok = true;
    // The check records a failure but does not stop. Every check is printed, and the result is
    // their conjunction.
    const auto check = [&](bool met, const QString& what) {
        std::printf("  %s %s\n", met ? "ok  " : "FAIL", what.toUtf8().constData());
        ok = ok && met;
    };
    const auto stepCount = [&](const char* name) {
        const auto found = tally.steps.find(QString::fromLatin1(name));
        return found == tally.steps.end() ? qint64(0) : qint64(found->second.seconds.size());
    };
    const auto number = [](const QString& sql) {
        return testdb::scalar("report", sql).toLongLong();
    };
    const auto found = tally.steps.find(QStringLiteral("run"));
    const qint64 runRows = found == tally.steps.end() ? 0 : found->second.rows;
    const QString loadRange =
        QStringLiteral(" where user_id between %1 and %2").arg(FirstLoadUser).arg(LastLoadUser);
    const qint64 snapshots = number("select (select count(*) from pays_debs_tmp_r" + loadRange +
                                    ") + (select count(*) from pays_debs_tmp" + loadRange + ")");
    // Snapshot rows in both tables for the load's user range must equal the debtor counts added up
    // from the completed runs' lines.
    check(snapshots == runRows, QStringLiteral("snapshot rows %1, debtors of the completed runs %2")
                                    .arg(snapshots)
                                    .arg(runRows));
    // Audit events count only from the server time in `since` onward, and only when the link (or
    // the operator, if there is no link) starts with the prefix in lower case.
    const QString ours = QStringLiteral(" from tulmina_audit.events where at >= '%1' and "
                                        "lower(coalesce(link, operator)) like '%2%'")
                             .arg(since, OperatorPrefix);
    const auto events = [&](const char* event) {
        return number(QStringLiteral("select count(*)") + ours +
                      QStringLiteral(" and event = '%1'").arg(QLatin1String(event)));
    };
    const qint64 signIns = events("sign-in"), signOuts = events("sign-out");
    // Every sign-in seen at a workstation must have been audited, and every audited sign-in must
    // have its sign-out.
    check(signIns == stepCount("signin") && signOuts == signIns,
          QStringLiteral("audit: %1 sign-ins, %2 sign-outs, %3 signed in at the workstations")
              .arg(signIns)
              .arg(signOuts)
              .arg(stepCount("signin")));
    const qint64 runEvents = events("run");
    const qint64 runEventRows =
        number("select coalesce(sum(row_count), 0)" + ours + " and event = 'run'");
    check(runEvents == stepCount("run") && runEventRows == runRows,
          QStringLiteral("audit: %1 runs of %2 rows, %3 completed at the workstations; %4 failed")
              .arg(runEvents)
              .arg(runEventRows)
              .arg(stepCount("run"))
              .arg(events("run failed")));
    const QString like = QStringLiteral(" like '%1%'").arg(OperatorPrefix);
    // This counts auth holders, foreign servers, schemas and sign-in failures still named with the
    // prefix. After every session has closed, none should remain.
    const qint64 left = number(
        "select (select count(*) from tulmina_auth.holders where lower(link)" + like +
        ") + (select count(*) from pg_foreign_server where srvname" + like +
        ") + (select count(*) from pg_namespace where nspname" + like +
        ") + (select count(*) from tulmina_auth.failures where lower(operator)" + like + ")");
    check(left == 0,
          QStringLiteral("left behind: %1 holders, servers, schemas or failures").arg(left));
    return ok;
}

} // namespace

// The arguments are read in the order that runWorkstations passes them. A missing argument reads
// as empty text, which becomes 0 here.
int runWorkstation(const QStringList& args) {
    const QString login = args.value(0);
    const QString password = args.value(1);
    const qint64 endMs = args.value(2).toLongLong();
    const int index = args.value(3).toInt();
    const int runs = args.value(4).toInt();
    QTemporaryDir work;
    fixture::prepareWorkFolder(work.path());
    // Each workstation gets its own temporary work folder as its current directory.
    QDir::setCurrent(work.path());
    // Workstation i uses settlement i % 10. For example, workstations 0 and 10 both run
    // "Тест-Нагрузка-01".
    const RunParameters choice = analysisOf(loadSettlement(index % Settlements));
    while (QDateTime::currentMSecsSinceEpoch() < endMs)
        runSession(login, password, choice, work.path(), endMs, runs);
    // The current directory is moved off the work folder before the QTemporaryDir removes that
    // folder at return.
    QDir::setCurrent(QStringLiteral("/"));
    return 0;
}

int runWorkstations(const QStringList& args) {
    const int count = args.value(0).toInt();
    const bool oneOperator = args.contains(QStringLiteral("--one-operator"));
    // A second argument that does not start with "-" is taken as the minutes. So "workstations 8
    // --runs 5" runs for 1 minute with 5 runs per sign-in.
    const double minutes = args.size() > 1 && !args[1].startsWith(u'-') ? args[1].toDouble() : 1.0;
    const qsizetype runsAt = args.indexOf(QStringLiteral("--runs"));
    // If "--runs" has no number after it, this reads as 0, and the usage check below refuses it.
    const int runs = runsAt < 0 ? DefaultRunsPerSession : args.value(runsAt + 1).toInt();
    if (count < 1 || minutes <= 0 || runs < 1) {
        std::fprintf(stderr, "usage: workstations N [minutes] [--one-operator] [--runs K]\n");
        return 2;
    }
    makeLoadData();
    const int operators = oneOperator ? 1 : count;
    for (int i = 0; i < operators; ++i) {
        // Any link left over from an earlier run is dropped first. The sign-in's own check would
        // otherwise see a stale link.
        testdb::dropLinkIfAny(operatorLogin(i, oneOperator));
        testdb::ensureOperator(operatorLogin(i, oneOperator), LoadPassword);
    }
    testdb::forgetFailedSignIns();
    // The start is taken from the server's clock, because checkServer compares it with audit times
    // written by the server.
    const QString since = testdb::scalar("report", "select clock_timestamp()::text").toString();
    std::printf("%d workstations, %s, %.1f minutes; %d settlements of %d debtors, %d runs a "
                "sign-in\n",
                count, oneOperator ? "one operator" : "an operator each", minutes, Settlements,
                DebtorsPerSettlement, runs);
    std::fflush(stdout);

    QTemporaryDir outputs;
    // All workstations share one absolute end time. The extra 2000 ms is added on top of the
    // requested minutes.
    const qint64 endMs = QDateTime::currentMSecsSinceEpoch() + qint64(minutes * 60000) + 2000;
    std::vector<std::unique_ptr<QProcess>> workstations;
    for (int i = 0; i < count; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(outputs.filePath(QString::number(i)));
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("workstation"), operatorLogin(i, oneOperator), LoadPassword,
                  QString::number(endMs), QString::number(i), QString::number(runs)});
        workstations.push_back(std::move(p));
    }
    Tally tally;
    const auto running = [&] {
        return std::any_of(workstations.begin(), workstations.end(),
                           [](const auto& p) { return p->state() != QProcess::NotRunning; });
    };
    // Finished processes are detected by polling their state. The same loop samples the connection
    // counts once a second.
    while (running()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        sampleConnections(tally);
        QThread::msleep(1000);
    }
    int crashed = 0;
    for (int i = 0; i < count; ++i) {
        QFile out(outputs.filePath(QString::number(i)));
        if (out.open(QIODevice::ReadOnly))
            tally.take(QString::fromUtf8(out.readAll()));
        // A workstation counts as crashed if it did not exit normally or returned a nonzero code.
        crashed += workstations[size_t(i)]->exitStatus() != QProcess::NormalExit ||
                   workstations[size_t(i)]->exitCode() != 0;
    }
    printSteps(tally, minutes);
    if (crashed)
        std::printf("workstations that did not end cleanly: %d\n", crashed);
    std::printf("checks:\n");
    const bool met = checkServer(tally, since);
    // The load data is removed whether or not the checks were met.
    removeLoadData();
    // The exit code is 0 only when every check is met, no workstation crashed, and no error line
    // was reported.
    const bool ok = met && crashed == 0 && tally.errorCount() == 0;
    std::printf("result: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
