// Faults injected into real runs of the program, each checked for its message,
// for a window that is still usable, and for what is left on disk and in the
// database: a lost connection, a stopped server, a killed office, missing or
// odd files, a killed instance, hostile data and hostile sign-in input.
#include "app/SignIn.h"
#include "app/fmPassword.h"
#include "data/Session.h"
#include "data/fmCommonDM.h"
#include "platform/InstanceLock.h"
#include "platform/LibreOfficeSpreadsheet.h"
#include "platform/TextFile.h"
#include "tests/support/ForwardingSpreadsheet.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/OfficeReader.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowFixture.h"
#include "ui/TulminaApplication.h"
#include "ui/frmMain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const QString Login = QStringLiteral("faultop");
const QString Password = QStringLiteral("fault-pw1");
const fixture::Settlement Town{
    "Тест-Сбой", "2799999900500", "2799999900000", {"421791", "421792", "421793"}};
// Quotes, a semicolon, a comment marker, characters outside Windows-1251 and
// 200 characters in all.
const fixture::Settlement Hostile = [] {
    fixture::Settlement s{"Тест-Злой 'имя'; drop table atstown; -- 密😀",
                          "2799999900510",
                          "2799999900000",
                          {"421799", "4217'9"}};
    s.name += QString(200 - s.name.size(), QChar(0x44F));
    return s;
}();

// Forwards every operation to the office; a fault can be injected before the
// k-th block of rows is written.
class FaultySpreadsheet : public ForwardingSpreadsheet {
public:
    explicit FaultySpreadsheet(const office::Options& options)
        : ForwardingSpreadsheet(std::make_unique<LibreOfficeSpreadsheet>(options)) {}
    std::function<void(int write)> beforeWrite;
    int writes = 0;

protected:
    void around(const char* operation, const std::function<void()>& call) override {
        if (beforeWrite && QByteArray(operation) == "write rows")
            beforeWrite(++writes);
        call();
    }
};

QStringList snapshotUsers() {
    return testdb::snapshotUsers("pays_debs_tmp_r", 994001, 994099);
}

// The error report's text under its first line: the failing part's own words.
QString ownWords(const QString& report) {
    return report.section(u'\n', 1);
}

void server(const char* command) {
    QProcess p;
    p.setWorkingDirectory("/");
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("bash", {TULMINA_SCRIPTS "/dbserver", command});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    PaintCounter(QWidget* widget, int& count) : count_(count) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count_ += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }

private:
    int& count_;
};

// Whether some process holds the lock file exclusively.
bool lockHeld(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}
} // namespace

class TestFaults : public QObject {
    Q_OBJECT
    QTemporaryDir profile;
    std::unique_ptr<QTemporaryDir> work;
    office::Options options;
    std::unique_ptr<OfficeReader> reader;
    std::unique_ptr<TdmCommon> dm;
    std::unique_ptr<ModalDriver> driver;
    std::unique_ptr<TfmMain> w;
    FaultySpreadsheet* sheet = nullptr;

    // The signed-in window on a settlement, every exchange taken in, in blocks
    // of two debtors.
    void openWindowOn(const fixture::Settlement& s, int listKind = Analysis) {
        dm = fixture::signedInDataModule(Login, Password);
        driver = std::make_unique<ModalDriver>();
        w = fixture::shownWindow(*dm, s.name, *driver);
        fixture::pickSettlement(*w, s.name);
        for (int k = 1; k <= w->ExchangeCount; ++k)
            w->ExchangeBoxes[k]->setChecked(false);
        w->setRunLimits({65534, 2});
        auto faulty = std::make_unique<FaultySpreadsheet>(options);
        sheet = faulty.get();
        w->cbListExcel = std::move(faulty);
        driver->press("OK"); // the list-kind warning
        fixture::pickListKind(*w, listKind);
        if (w->ExchangeCount == 0 || driver->unexpected > 0)
            throw std::runtime_error("the window did not open on " + s.name.toStdString() + ": " +
                                     driver->boxTexts.join(" | ").toStdString());
    }
    // The user presses "Формировать"; the text of the box it brought up, if any.
    QString press() {
        const int boxes = int(driver->boxTexts.size());
        QTest::mouseClick(w->bbExecute, Qt::LeftButton);
        return driver->boxTexts.size() > boxes ? driver->boxTexts.last() : QString();
    }
    bool usable() const {
        return w->bbExecute->isEnabled() && w->Label1->isHidden() && w->PrBar->isHidden() &&
               w->isVisible();
    }
    QString workbookPath(const fixture::Settlement& s) const {
        return work->path() + "/" + s.name + ".xls";
    }
    QString backendPid() {
        SqlQuery q(dm->SQLConnectionKvarn, "pid", {"select pg_backend_pid() as pid"});
        q.openWhole();
        return q.asString("pid");
    }
    // Files of the phone list folder, hidden ones too, but for a test's own filler.
    QStringList stationFiles() const {
        QStringList files = QDir(work->path() + "/Tulmin/Station")
                                .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        files.removeAll(".filler");
        return files;
    }
    // The user answers the server question with the button, and the seconds
    // the question took to come are noted.
    void answerTheServerQuestion(const QString& button, const QElapsedTimer& since,
                                 qint64& askedAfterMs, const std::function<void()>& asked) {
        driver->then([this, button, &since, &askedAfterMs, asked](QWidget* box) {
            askedAfterMs = since.elapsed();
            asked();
            driver->boxTexts << qobject_cast<QMessageBox*>(box)->text();
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                if (b->text() == button)
                    b->click();
        });
    }

private slots:
    void initTestCase() {
        options = privateOffice("faults", profile.path());
        reader = std::make_unique<OfficeReader>(options);
        testdb::exec("report", "alter table atstown alter column name type varchar(400)");
        fixture::removeTestSettlements();
        fixture::addSettlement(Town);
        fixture::addSettlement(Hostile);
        fixture::removeDebtors(Town);
        fixture::removeDebtors(Hostile);
        fixture::addDebtors(Town, {{"4217910001", -10, 994001},
                                   {"4217920002", -20, 994002},
                                   {"4217930003", -30, 994003}});
        fixture::addDebtors(Hostile, {{"4217990001", -10, 994011},
                                      {"4217';--12", -0.01, 994012},
                                      {"4217€€密bc1", -2, 994013},
                                      {"4217990005", 0, 994015}});
        testdb::exec("report", "insert into lst_deb_always values (null, -5, 994014, " +
                                   Hostile.townId + ", " + Hostile.territory +
                                   ", 'N', '01.01.2001')");
        testdb::exec("kvarn", "delete from t_users where user_id between 994001 and 994099");
        testdb::exec("kvarn", "insert into t_users (user_id, account, name, flat, house_id) "
                              "select 994011, '11', E'Злой\\nПереносов', '1', min(house_id) "
                              "from o_houses");
        testdb::createOperator(Login, Password, "Сбоева Ирина", 41);
    }
    void cleanupTestCase() {
        w.reset();
        dm.reset();
        reader->terminate();
        killOffice(options);
        fixture::removeDebtors(Town);
        fixture::removeDebtors(Hostile);
        testdb::exec("report",
                     "delete from pays_debs_tmp_r where user_id between 994001 and 994099");
        testdb::exec("kvarn", "delete from t_users where user_id between 994001 and 994099");
        fixture::removeTestSettlements();
        testdb::dropLinkIfAny(Login);
        testdb::dropOperator(Login);
        QDir::setCurrent("/");
    }
    void init() {
        work = std::make_unique<QTemporaryDir>();
        fixture::prepareWorkFolder(work->path());
        QDir::setCurrent(work->path());
        testdb::exec("report",
                     "delete from pays_debs_tmp_r where user_id between 994001 and 994099");
    }
    void cleanup() {
        w.reset();
        driver.reset();
        dm.reset();
        testdb::dropLinkIfAny(Login);
    }

    // While the office works no transaction is open: another session's
    // truncate of the snapshot table goes through at once (it would wait the
    // second out behind a transaction holding the table).
    void nothingHoldsTheSnapshotTableWhileTheOfficeWorks() {
        openWindowOn(Town);
        qint64 truncateMs = -1;
        QString refused;
        sheet->beforeWrite = [&](int write) {
            if (write != 2)
                return;
            QElapsedTimer took;
            took.start();
            try {
                testdb::exec("report", "set lock_timeout = '1s'; truncate pays_debs_tmp_r; "
                                       "reset lock_timeout");
            } catch (const std::exception& e) {
                refused = e.what();
            }
            truncateMs = took.elapsed();
        };
        QCOMPARE(press(), QString());
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY2(truncateMs >= 0 && truncateMs < 1000, qPrintable(QString::number(truncateMs)));
        QCOMPARE(snapshotUsers().size(), 3);
    }

    // A re-run whose commit loses its answer with the connection (the
    // server's process ends in the commit) is checked on a new connection:
    // not recorded, it says so, and the earlier report stands on disk and in
    // the database. The next run is whole.
    void aCommitThatLostItsAnswerIsCheckedAfterTheReconnect() {
        openWindowOn(Town);
        QCOMPARE(press(), QString());
        const QByteArray earlier = readFile(workbookPath(Town));
        const QStringList earlierRows = snapshotUsers();
        testdb::exec("report",
                     "create function public.test_end_in_commit() returns trigger language "
                     "plpgsql as $$ begin perform pg_terminate_backend(pg_backend_pid()); "
                     "return null; end $$; "
                     "create constraint trigger test_end_in_commit after insert on "
                     "pays_debs_tmp_r deferrable initially deferred for each row execute "
                     "function public.test_end_in_commit()");
        const auto dropTrigger = qScopeGuard([] {
            testdb::exec("report", "drop trigger if exists test_end_in_commit on pays_debs_tmp_r; "
                                   "drop function if exists public.test_end_in_commit()");
        });
        const int generation = dm->SQLConnectionKvarn.generation();
        const QString shown = press();
        QVERIFY2(ownWords(shown).startsWith("Отчёт не записан в базу данных, книга «" + Town.name +
                                            ".xls» не сохранена"),
                 qPrintable(shown));
        QVERIFY(dm->SQLConnectionKvarn.generation() > generation);
        QVERIFY(usable());
        QCOMPARE(readFile(workbookPath(Town)), earlier);
        QCOMPARE(snapshotUsers(), earlierRows);
        testdb::exec("report", "drop trigger test_end_in_commit on pays_debs_tmp_r");
        QCOMPARE(press(), QString());
        QCOMPARE(snapshotUsers().size(), 2 * earlierRows.size());
    }

    // A transaction that no rollback ended is never joined: the next one
    // goes on a new connection, and only its rows count.
    void aTransactionLeftOpenIsNeverJoined() {
        dm = fixture::signedInDataModule(Login, Password);
        SqlConnection& c = dm->SQLConnectionKvarn;
        c.beginTransaction();
        c.executeDirect("insert into pays_debs_tmp_r values (994051, current_date)");
        const QString pid = backendPid();
        const int generation = c.generation();
        c.beginTransaction();
        QVERIFY(c.generation() > generation);
        QVERIFY(backendPid() != pid);
        c.executeDirect("insert into pays_debs_tmp_r values (994052, current_date)");
        c.commit();
        QCOMPARE(snapshotUsers(), QStringList({"994052"}));
    }

    // The program's backend terminated from a second connection between blocks.
    void connectionKilledMidReport() {
        openWindowOn(Town);
        sheet->beforeWrite = [this, pid = backendPid()](int write) {
            if (write == 2)
                testdb::exec("report", "select pg_terminate_backend(" + pid + ")");
        };
        const QString message = press();
        // The server's word ("terminating connection"), or over TLS the
        // driver's ("SSL connection has been closed unexpectedly").
        QVERIFY2(message.startsWith("Ошибка базы данных.") &&
                     ownWords(message).contains("connection"),
                 qPrintable(message));
        QVERIFY(!ownWords(message).contains('\n'));
        QVERIFY(usable());
        QCOMPARE(snapshotUsers(), QStringList()); // the first block's went with the connection
        QVERIFY(!QFile::exists(workbookPath(Town)));

        sheet->beforeWrite = nullptr;
        QCOMPARE(press(), QString()); // connected again: the next run works
        QCOMPARE(userIdColumn(reader->readFile(workbookPath(Town), 5, 1)),
                 QStringList({"994001", "994002", "994003"}));
        QCOMPARE(snapshotUsers().size(), 3);
        QVERIFY(w->close());
        QVERIFY(!testdb::linkExists(Login));
    }

    // A connection opened again whose sign-in the server no longer knows (its
    // link dropped meanwhile) gets no subscriber data, and says so: a run never
    // makes an empty list of a full one.
    void aSignInTheServerForgotIsTold() {
        openWindowOn(Town, CallRound);
        testdb::dropLinkIfAny(Login);
        // Ended before the next action: the first one meets the lost connection.
        testdb::exec("report", "select pg_terminate_backend(" + backendPid() + ", 5000)");
        QVERIFY(ownWords(press()).contains("connection"));
        const QString refused = press();
        QVERIFY2(refused.startsWith("Ошибка базы данных.") &&
                     ownWords(refused).startsWith("данные абонентов открыты только после входа"),
                 qPrintable(refused));
        QVERIFY(usable());
        QCOMPARE(QDir("Tulmin/Station").entryList(QDir::Files).size(), 0);
    }

    // The sign-in's resumption on a new connection stopped once (the user
    // gave up its wait) is tried again at the next action: only the server's
    // refusal ends a sign-in.
    void aResumeStoppedOnceIsTriedAgain() {
        openWindowOn(Town);
        dm->SQLConnectionKvarn.setAnswerLimit(500);
        testdb::exec("report", "select pg_terminate_backend(" + backendPid() + ", 5000)");
        std::optional<testdb::HeldLock> lock(std::in_place, "tulmina_auth.holders");
        QElapsedTimer since;
        qint64 askedAfterMs = -1;
        answerTheServerQuestion("Прервать", since, askedAfterMs, [] {});
        since.start();
        QVERIFY(ownWords(press()).contains("connection"));
        QVERIFY(askedAfterMs >= 500);
        lock.reset();
        QCOMPARE(press(), QString());
        QCOMPARE(snapshotUsers().size(), 3);
    }

    void serverStoppedThenStartedAgain() {
        openWindowOn(Town, General);
        server("stop");
        auto startAgain = qScopeGuard([] { server("start"); });
        const QString lost = press();
        QVERIFY2(!lost.isEmpty() && !ownWords(lost).contains('\n'), qPrintable(lost));
        const QString down = press();
        QVERIFY2(down.contains("Connection refused"), qPrintable(down));
        QVERIFY(usable());
        const int boxes = int(driver->boxTexts.size());
        QTimer::singleShot(0, w.get(), &QWidget::close);
        QTRY_COMPARE(driver->boxTexts.size(), boxes + 1);
        QVERIFY2(driver->boxTexts.last().contains("Connection refused"),
                 qPrintable(driver->boxTexts.last()));
        QVERIFY(w->isVisible());

        startAgain.dismiss();
        server("start");
        QCOMPARE(press(), QString());
        QCOMPARE(snapshotUsers().size(), 3);
        QVERIFY(QFile::exists(workbookPath(Town)));
        QSignalSpy closed(w.get(), &TfmMain::closed);
        QVERIFY(w->close()); // connected again: the link is dropped
        QCOMPARE(closed.count(), 1);
        QVERIFY(!testdb::linkExists(Login));
    }

    void secondCloseWhileTheServerIsAwayEndsTheProgram() {
        openWindowOn(Town);
        server("stop");
        auto startAgain = qScopeGuard([] { server("start"); });
        QSignalSpy closed(w.get(), &TfmMain::closed);
        const int boxes = int(driver->boxTexts.size());
        QTimer::singleShot(0, w.get(), &QWidget::close);
        QTRY_COMPARE(driver->boxTexts.size(), boxes + 1); // the failed drop
        QCOMPARE(closed.count(), 0);
        QVERIFY(w->close()); // the second request closes, without a word
        QCOMPARE(closed.count(), 1);
        QCOMPARE(driver->boxTexts.size(), boxes + 1);
        startAgain.dismiss();
        server("start");
        QVERIFY(testdb::linkExists(Login)); // left behind...

        w.reset();
        driver.reset(); // the window's driver would answer the next dialog
        TdmCommon next; // ...and dropped by the next sign-in under that name
        QVERIFY(fixture::signInThroughDialog(next, Login, Password));
        next.SQLConnectionKvarn.executeDirect("drop database link " + Login);
    }

    // A second close request while the close waits for the link's drop is
    // held: the user is asked about the wait (and keeps waiting), the drop
    // runs once, no error comes, and the window closes when the drop is done.
    void aSecondCloseDuringTheDropIsHeld() {
        openWindowOn(Town);
        std::optional<testdb::HeldLock> lock(std::in_place, "tulmina_auth.holders");
        QSignalSpy closed(w.get(), &TfmMain::closed);
        const int boxes = int(driver->boxTexts.size());
        driver->press("Ждать");
        bool secondAccepted = true;
        QTimer::singleShot(300, w.get(), [&] { // as the window system delivers it
            QCloseEvent second;
            QApplication::sendEvent(w.get(), &second);
            secondAccepted = second.isAccepted();
        });
        QTimer::singleShot(1000, w.get(), [&] { lock.reset(); });
        QVERIFY(w->close());
        QVERIFY(!secondAccepted);
        QCOMPARE(closed.count(), 1);
        QCOMPARE(driver->boxTexts.size(), boxes + 1);
        QVERIFY2(driver->boxTexts.last().startsWith("Сервер базы данных не отвечает"),
                 qPrintable(driver->boxTexts.last()));
        QCOMPARE(driver->unexpected, 0);
        QVERIFY(!testdb::linkExists(Login));
    }

    // The server silent (a lock another session holds, the program's server
    // process stopped) or the disk full under an output: the user is asked
    // after the answer limit, or told what happened, the window stays usable,
    // no output is left that looks complete, and the next run is whole.
    void silentServerAndFullDisk_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("told");
        QTest::addColumn<bool>("listLeft");
        const QString stopped = "Формирование прервано: сервер базы данных не отвечал. Сделано: "
                                "журнал параметров";
        QTest::newRow("debt list locked") << "lock"
                                          << stopped + ". Не сделано: список телефонов, "
                                                       "книга отчёта, снимок платежей."
                                          << false;
        QTest::newRow("close request while locked") << "close" << stopped << false;
        QTest::newRow("server process stopped") << "sigstop"
                                                << stopped + ", список телефонов. Не сделано: "
                                                             "книга отчёта, снимок платежей."
                                                << true;
        QTest::newRow("disk full under the list") << "list disk"
                                                  << "На диске нет места: файл «%1.txt» в папке "
                                                     "«%2/Tulmin/Station» не записан."
                                                  << false;
        QTest::newRow("disk full under the workbook")
            << "workbook disk"
            << "На диске нет места: книга «Тест-Сбой.xls» в папке «%2» не сохранена." << true;
    }
    void silentServerAndFullDisk() {
        QFETCH(QString, fault);
        QFETCH(QString, told);
        QFETCH(bool, listLeft);
        const bool diskFault = fault.endsWith("disk");
        std::optional<SmallDisk> disk;
        if (diskFault) {
            const bool underList = fault == "list disk";
            disk.emplace(work->path() + (underList ? "/Tulmin/Station" : ""),
                         underList ? 16 : 4096);
            if (!disk->mounted())
                QSKIP("a file system of its own needs root");
            if (underList) {
                disk->fill();
            } else {
                QDir::setCurrent(work->path());
                fixture::prepareWorkFolder(work->path());
            }
        }
        openWindowOn(Town);
        const int limitMs = fault == "close" ? 60000 : 2000;
        dm->SQLConnectionKvarn.setAnswerLimit(limitMs);
        const pid_t backend = pid_t(backendPid().toInt());
        std::optional<testdb::HeldLock> lock;
        if (fault == "lock" || fault == "close")
            lock.emplace("lst_deb_always");
        if (fault == "close")
            QTimer::singleShot(300, w.get(), &QWidget::close);
        // While the lock holds the run, a repaint asked for comes through and a
        // click on "Все" is held back.
        int painted = 0;
        PaintCounter paints(w->Label1, painted);
        const bool boxBefore = w->ExchangeBoxes[1]->isChecked();
        if (fault == "lock")
            QTimer::singleShot(500, w.get(), [&] {
                painted = 0;
                w->Label1->update();
                QTest::mouseClick(w->Button1, Qt::LeftButton);
            });
        sheet->beforeWrite = [&](int write) {
            if (fault == "sigstop" && write == 2)
                ::kill(backend, SIGSTOP);
            if (fault == "workbook disk")
                disk->fill();
        };
        const auto resume = qScopeGuard([&] { ::kill(backend, SIGCONT); });
        QElapsedTimer since;
        qint64 askedAfterMs = -1;
        int paintedWhenAsked = -1;
        if (!diskFault)
            answerTheServerQuestion("Прервать", since, askedAfterMs,
                                    [&] { paintedWhenAsked = painted; });
        QSignalSpy closed(w.get(), &TfmMain::closed);
        since.start();
        const QString shown = press();

        const QString stamp = QDir(work->path() + "/Tulmin/LogParam")
                                  .entryList(QDir::Files)
                                  .value(0)
                                  .section('.', 0, 0);
        const QString words = diskFault ? ownWords(shown) : shown;
        QVERIFY2(words.startsWith(QString(told).replace("%1", stamp).replace("%2", work->path())),
                 qPrintable(shown));
        if (fault == "lock") {
            QVERIFY(paintedWhenAsked > 0);
            QCOMPARE(w->ExchangeBoxes[1]->isChecked(), boxBefore);
        }
        if (!diskFault) {
            // Asked once the limit has passed, or at once for a close request.
            QVERIFY2(askedAfterMs >= (fault == "close" ? 0 : limitMs) && askedAfterMs < 30000,
                     qPrintable(QString::number(askedAfterMs)));
            QVERIFY(driver->boxTexts.at(driver->boxTexts.size() - 2)
                        .startsWith("Сервер базы данных не отвечает"));
        }
        if (fault == "close") {
            QTRY_COMPARE(closed.count(), 1);
            return;
        }
        QVERIFY(usable());
        QCOMPARE(stationFiles().size(), listLeft ? 1 : 0);
        QVERIFY(!QFile::exists(workbookPath(Town)));
        if (fault == "sigstop") {
            // Let go, the process ends with its lost connection, and its transaction.
            ::kill(backend, SIGCONT);
            QTRY_COMPARE(testdb::scalar("report", "select count(*) from pg_stat_activity "
                                                  "where pid = " +
                                                      QString::number(backend))
                             .toInt(),
                         0);
        }
        QCOMPARE(snapshotUsers(), QStringList());

        lock.reset();
        if (disk)
            disk->free();
        sheet->beforeWrite = nullptr;
        const QString again = press();
        QVERIFY2(again.isEmpty(), qPrintable(again));
        QCOMPARE(snapshotUsers().size(), 3);
        QCOMPARE(userIdColumn(reader->readFile(workbookPath(Town), 5, 1)).size(), 3);
        QCOMPARE(readFile(w->lastRun().phoneListPath).count("\r\n"), 3);
        QCOMPARE(stationFiles().filter(QRegularExpression("^\\.")), QStringList());
    }

    void officeKilledMidReport() {
        openWindowOn(Town);
        sheet->beforeWrite = [this](int write) {
            if (write == 2) {
                killOffice(options);
                QTest::qWait(500);
            }
        };
        const QString message = press();
        QVERIFY(!message.isEmpty());
        QVERIFY(usable());
        QCOMPARE(snapshotUsers(), QStringList());
        QVERIFY(!QFile::exists(workbookPath(Town)));
        sheet->beforeWrite = nullptr;
        QCOMPARE(press(), QString()); // a new office
        QCOMPARE(userIdColumn(reader->readFile(workbookPath(Town), 5, 1)),
                 QStringList({"994001", "994002", "994003"}));
    }

    // Something on the office's pipe hangs up on the first caller and goes,
    // as an office does that ends or restarts just as it is attached to: the
    // report is made in an office started anew.
    void anOfficeThatHangsUpWhileAttachedToIsStartedAnew() {
        openWindowOn(Town);
        killOffice(options);
        const QString pipePath =
            QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(::getuid()).arg(options.pipeName);
        QLocalServer::removeServer(pipePath);
        QLocalServer pipe;
        QVERIFY(pipe.listen(pipePath));
        int hungUp = 0;
        connect(&pipe, &QLocalServer::newConnection, &pipe, [&] {
            pipe.nextPendingConnection()->abort();
            ++hungUp;
            pipe.close();
        });
        QCOMPARE(press(), QString());
        QCOMPARE(hungUp, 1);
        QCOMPARE(userIdColumn(reader->readFile(workbookPath(Town), 5, 1)),
                 QStringList({"994001", "994002", "994003"}));
    }

    // An office that stops answering in the middle of a report (its process
    // stopped) is waited for up to the limit, then the user is asked, as for
    // the server, or at once on a close request; "Прервать" ends that office
    // and the run with the line of what was made. An earlier report stands;
    // the next report starts a new office.
    void anOfficeThatStopsAnsweringCanBeLeft_data() {
        QTest::addColumn<bool>("closeRequest");
        QTest::newRow("past the limit") << false;
        QTest::newRow("close request") << true;
    }
    void anOfficeThatStopsAnsweringCanBeLeft() {
        QFETCH(bool, closeRequest);
        const int limitMs = closeRequest ? 60000 : 1000;
        options.answerLimitMs = limitMs;
        const auto restore = qScopeGuard([this] { options.answerLimitMs = -1; });
        openWindowOn(Town);
        QCOMPARE(press(), QString());
        const QByteArray earlier = readFile(workbookPath(Town));
        const QStringList earlierRows = snapshotUsers();
        const auto office = [this](const char* signal) {
            return QProcess::execute("pkill",
                                     {signal, "-f", "pipe,name=" + options.pipeName + ";"});
        };
        sheet->beforeWrite = [&](int write) {
            if (write == 2)
                QCOMPARE(office("-STOP"), 0);
        };
        const auto resume = qScopeGuard([&] { office("-CONT"); });
        if (closeRequest)
            QTimer::singleShot(1500, w.get(), &QWidget::close);
        QElapsedTimer since;
        qint64 askedAfterMs = -1;
        answerTheServerQuestion("Прервать", since, askedAfterMs, [] {});
        since.start();
        const QString shown = press();
        QVERIFY2(askedAfterMs >= (closeRequest ? 1000 : limitMs) && askedAfterMs < 20000,
                 qPrintable(QString::number(askedAfterMs)));
        QVERIFY(
            driver->boxTexts.at(driver->boxTexts.size() - 2).startsWith("LibreOffice не отвечает"));
        QCOMPARE(shown, QString("Формирование прервано: LibreOffice не отвечал. Сделано: журнал "
                                "параметров, список телефонов. Не сделано: книга отчёта, снимок "
                                "платежей."));
        QCOMPARE(office("-0"), 1); // that office is gone
        QCOMPARE(readFile(workbookPath(Town)), earlier);
        QCOMPARE(snapshotUsers(), earlierRows);
        if (closeRequest) {
            QTRY_VERIFY(!w->isVisible());
            return;
        }
        QVERIFY(usable());
        sheet->beforeWrite = nullptr;
        QCOMPARE(press(), QString()); // a new office
        QCOMPARE(snapshotUsers().size(), 2 * earlierRows.size());
        QCOMPARE(userIdColumn(reader->readFile(workbookPath(Town), 5, 1)),
                 QStringList({"994001", "994002", "994003"}));
    }

    void missingFilesAndFolders_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("logWritten");
        QTest::addColumn<bool>("listWritten");
        QTest::newRow("template") << "Tulmin/DudoVezir/DudoVezir.xls"
                                  << "DudoVezir.xls" << true << true;
        QTest::newRow("Station") << "Tulmin/Station"
                                 << "Tulmin/Station/" << true << false;
        QTest::newRow("LogParam") << "Tulmin/LogParam"
                                  << "Tulmin/LogParam/" << false << false;
    }
    void missingFilesAndFolders() {
        QFETCH(QString, missing);
        QFETCH(QString, message);
        QFETCH(bool, logWritten);
        QFETCH(bool, listWritten);
        openWindowOn(Town);
        QVERIFY(QFileInfo(missing).isDir() ? QDir().rmdir(missing) : QFile::remove(missing));
        const int documents = reader->openDocuments();
        const QString shown = press();
        QVERIFY2(shown.contains(message), qPrintable(shown));
        QVERIFY(usable());
        QCOMPARE(QDir("Tulmin/LogParam").entryList(QDir::Files).size(), logWritten ? 1 : 0);
        QCOMPARE(QDir("Tulmin/Station").entryList(QDir::Files).size(), listWritten ? 1 : 0);
        QVERIFY(!QFile::exists(workbookPath(Town)));
        QCOMPARE(snapshotUsers(), QStringList());
        QCOMPARE(reader->openDocuments(), documents);
    }

    void workbookNameTakenByAFolder() {
        openWindowOn(Town);
        QVERIFY(QDir().mkdir(Town.name + ".xls"));
        const int documents = reader->openDocuments();
        const QString shown = press();
        QVERIFY2(ownWords(shown).startsWith("Не удалось сохранить книгу «Тест-Сбой.xls»"),
                 qPrintable(shown));
        QVERIFY(usable());
        QCOMPARE(reader->openDocuments(), documents); // nothing hidden left in the office
        QCOMPARE(snapshotUsers(), QStringList());
        QCOMPARE(QDir("Tulmin/Station").entryList(QDir::Files).size(), 1); // the phone list
    }

    void readOnlyTemplate() {
        openWindowOn(Town);
        const QString tpl = "Tulmin/DudoVezir/DudoVezir.xls";
        const QByteArray before = QCryptographicHash::hash(readFile(tpl), QCryptographicHash::Md5);
        QVERIFY(QFile::setPermissions(tpl, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QCOMPARE(press(), QString());
        QCOMPARE(QCryptographicHash::hash(readFile(tpl), QCryptographicHash::Md5), before);
        QCOMPARE(userIdColumn(reader->readFile(workbookPath(Town), 5, 1)).size(), 3);
    }

    void lockAfterAKilledInstance() {
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        const QString lockPath = runtime.path() + "/Тулмина";
        auto launch = [&](QProcess& p) {
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(runtime.path());
            p.start(TULMINA_BINARY, {});
            QVERIFY(p.waitForStarted());
        };
        QProcess first;
        launch(first);
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(lockPath), 10000);
        QTest::qWait(300); // the first instance is showing its sign-in dialog
        QProcess second;
        launch(second);
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(5000));
        QProcess third;
        launch(third);
        QTRY_VERIFY_WITH_TIMEOUT(lockHeld(lockPath), 10000);
        QTest::qWait(300);
        QCOMPARE(third.state(), QProcess::Running);
        third.kill();
        third.waitForFinished(5000);
    }

    void noLockToBeHadIsNeverAcquired() {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", saved); });
        qputenv("XDG_RUNTIME_DIR", "/nonexistent/tulmina");
        const InstanceLock lock(QStringLiteral("Тулмина"));
        QCOMPARE(lock.state(), InstanceLock::State::Unavailable);
        QVERIFY2(lock.problem().contains("/nonexistent/tulmina/Тулмина"),
                 qPrintable(lock.problem()));
    }

    void hostileDataInTheDatabase() {
        openWindowOn(Hostile);
        w->ExchangeBoxes[1]->setChecked(true); // leaves out code 4217'9 (by atskod order)
        QCOMPARE(w->ExchangeLabels[1]->text(), QString("'9"));
        QCOMPARE(press(), QString());
        const QByteArray log = readFile(w->lastRun().logPath);
        QCOMPARE(log.count("\r\n"), 6);
        QVERIFY(log.contains(toWindows1251("Город: Тест-Злой 'имя'; drop table atstown; -- ??")));
        QVERIFY(log.contains(toWindows1251("Невошедшие АТС: , '9\r\n")));
        const QByteArray list = readFile(w->lastRun().phoneListPath);
        // Three numbers, one a line; the null phone is left out with the ticked
        // exchange (its code is unknown, so "not in" the list is not true of it).
        QCOMPARE(list.split('\n').size(), 4);
        QVERIFY(list.contains("90001\r\n"));
        QVERIFY(list.contains(";--12\r\n"));
        QVERIFY(list.contains("\x88?bc1\r\n"));
        const QStringList saved = QDir(".").entryList({"Тест-Злой*.xls"}, QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY(saved[0].toUtf8().size() <= 247);
        const auto sheetRead = reader->readFile(work->path() + "/" + saved[0], 5, 5);
        QCOMPARE(userIdColumn(sheetRead).size(), 3);
        bool nameKept = false;
        for (const auto& row : sheetRead.rows)
            nameKept = nameKept || row[3].text == "Злой\nПереносов";
        QVERIFY(nameKept);
        QCOMPARE(sheetRead.rows[4][4].value, -12.01);
        QCOMPARE(snapshotUsers(), QStringList({"994011", "994012", "994013"}));
        QVERIFY(testdb::scalar("report", "select count(*) from atstown").toInt() > 0);
    }

    // Typed input that cannot be sent is refused before the server sees a
    // statement of it: the backend's last statement stays what it was.
    void hostileSignInInputNeverReachesTheServer() {
        TdmCommon module;
        TPasswordDlg dialog;
        ModalDriver signIn;
        const auto type = [&](const QString& user, const QString& password) {
            signIn.then(fixture::typeSignIn(user, password));
        };
        // The program's backend: its last statement and when it began.
        const auto lastStatement = [] {
            return testdb::scalar("report", "select query || ' @ ' || query_start from "
                                            "pg_stat_activity where usename = 'tulmina_svc' and "
                                            "datname = 'report'")
                .toString();
        };
        QString before;
        type(Login, "wrong"); // connects, creates the link, fails, drops it
        signIn.then([&](QWidget* dlg) {
            before = lastStatement();
            auto* d = qobject_cast<TPasswordDlg*>(dlg);
            d->UserName->setText("x'; drop table atstown; --");
            d->Password->setText("pw");
            d->OKBtn->click();
        });
        type("имя😀", QString(10000, 'p'));
        signIn.press("OK"); // the third failure is told
        runSignInLoop(dialog, module);
        QCOMPARE(signInState().SignInAttempts, 3);
        QCOMPARE(dialog.Label3->text(), QString("Попробуйте еще раз"));
        QVERIFY(!before.isEmpty());
        QCOMPARE(lastStatement(), before);
        QVERIFY(!testdb::linkExists(Login));

        TPasswordDlg again;
        type("", "");
        type(" ", "\"");
        type(Login, QString(10000, 'p'));
        signIn.press("OK");
        runSignInLoop(again, module);
        QCOMPARE(signInState().SignInAttempts, 3);
        QVERIFY(!testdb::linkExists(Login));
        QVERIFY(testdb::scalar("report", "select count(*) from atstown").toInt() > 0);
    }
};

// Silent on success: the test log is printed only when a case failed.
int main(int argc, char** argv) {
    // A runtime folder of its own, so that Qt has nothing to say about it.
    QByteArray runtime = QByteArray("/tmp/tulmina-faults-XXXXXX");
    const bool ownRuntime =
        qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && ::mkdtemp(runtime.data());
    if (ownRuntime)
        qputenv("XDG_RUNTIME_DIR", runtime);
    TulminaApplication app(argc, argv);
    TestFaults test;
    QStringList args = app.arguments();
    QTemporaryFile log;
    if (args.size() == 1 && log.open())
        args << QStringLiteral("-o") << log.fileName() + QStringLiteral(",txt");
    const int failures = QTest::qExec(&test, args);
    if (failures != 0 && log.isOpen())
        std::fputs(log.readAll().constData(), stdout);
    if (ownRuntime)
        QDir(QString::fromLocal8Bit(runtime)).removeRecursively();
    return failures;
}
#include "test_faults.moc"
