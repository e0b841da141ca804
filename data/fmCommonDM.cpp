/*
 * Holds the program's single database connection, built from the configured driver, along with the
 * named queries that run on it, each wrapped in an OwnedQuery. SignInResumption registers hooks on
 * that connection: it records the tokens that link statements return and replays them after every
 * reopening. The other methods build or rewrite the query text for subscriber addresses, payment
 * snapshots, the run audit and the server-side release check. Some statements differ between
 * PostgreSQL and Oracle. The destructor releases every query before the connection member goes
 * away.
 */
#include "data/fmCommonDM.h"

#include "ConnectionConfig.h"
#include "data/DbError.h"
#include "data/OracleDialect.h"

// The name is kept apart from the query so that the error can still name it once the query is
// gone.
OwnedQuery::OwnedQuery(SqlConnection& connection, const QString& name, QStringList lines)
    : name_(name), query_(std::make_unique<SqlQuery>(connection, name, std::move(lines))) {}

// Throws instead of handing back a null pointer after the query has been freed.
SqlQuery* OwnedQuery::operator->() const {
    if (!query_)
        throw ProgramError(QStringLiteral("Запрос %1 уже освобождён").arg(name_));
    return query_.get();
}

// Both hooks capture this, so each link answer and each reopening of the connection calls into
// this object.
SignInResumption::SignInResumption(SqlConnection& connection) : connection_(connection) {
    connection.setLinkHook([this](const DriverStatement& statement, const QVariant& firstValue) {
        linkAnswered(statement, firstValue);
    });
    connection.setReopenedHook([this] { resume(); });
}

// A Drop forgets the link's token. A Create with a non-null first value stores one, replacing any
// older token under the same name. Other actions and null answers change nothing.
void SignInResumption::linkAnswered(const DriverStatement& statement, const QVariant& firstValue) {
    if (statement.link == oracle::LinkAction::Drop)
        tokens_.erase(statement.linkName);
    else if (statement.link == oracle::LinkAction::Create && !firstValue.isNull())
        tokens_[statement.linkName] = firstValue.toString();
}

// Runs after each reopening and resumes every remembered link on the new connection. SQLSTATE
// 28000 (invalid authorization) forgets only that link; erase returns the next entry, so the loop
// continues. Any other DbError propagates, and by the hook's contract it fails the reopening.
void SignInResumption::resume() {
    for (auto it = tokens_.begin(); it != tokens_.end();) {
        SqlQuery resumed(connection_, QStringLiteral("resumeLink"),
                         {QStringLiteral("select tulmina_link.resume_link(:link, :token)")});
        resumed.setParam(QStringLiteral("link"), it->first);
        resumed.setParam(QStringLiteral("token"), it->second);
        try {
            resumed.open();
            ++it;
        } catch (const DbError& e) {
            if (e.sqlState() != QLatin1String("28000"))
                throw;
            it = tokens_.erase(it);
        }
    }
}

TdmCommon::TdmCommon() : TdmCommon(QString::fromUtf8(config::SqlDriver)) {}

TdmCommon::TdmCommon(const QString& sqlDriver)
    : connection_(SqlConnection::make(ConnectionName, sqlDriver, connectionParams())),
      SQLConnectionKvarn(*connection_),
      sqCreateDropChannel(SQLConnectionKvarn, "sqCreateDropChannel", linkCheckLines()),
      sqSettlement(SQLConnectionKvarn, "sqSettlement", settlementLines()),
      sqTownId(SQLConnectionKvarn, "sqTownId", townIdLines()),
      sqPhoneInd(SQLConnectionKvarn, "sqPhoneInd", phoneIndLines()),
      sqListPhone(SQLConnectionKvarn, "sqListPhone", listPhoneLines()),
      sqLstPhonDelTab(SQLConnectionKvarn, "sqLstPhonDelTab", debtorTemplateLines()),
      sqPayDeb(SQLConnectionKvarn, "sqPayDeb", {}), resumption_(SQLConnectionKvarn) {
    // PgConnection reads the CA, certificate and key each time it connects, so these settings
    // apply to later openings and reopenings too.
    SQLConnectionKvarn.setTrustedCa(QString::fromUtf8(config::DatabaseCaFile));
    SQLConnectionKvarn.setClientCertificate(QString::fromUtf8(config::ClientCertFile),
                                            QString::fromUtf8(config::ClientKeyFile));
    // The setting is in seconds and the connection wants milliseconds: 30 becomes 30000.
    SQLConnectionKvarn.setAnswerLimit(config::AnswerLimitSeconds * 1000);
    sqTownId->setParamText("town_name", "1");
}

namespace {
// Indexes of the lines in sqListPhone's text that sendAddressesOf replaces. They must stay in step
// with that query's text.
constexpr int AddressColumnsLine = 0;
constexpr int AddressConditionLine = 33;

// ":user_1, :user_2, ..." for a block of user ids, bound in the same order.
QString userMarkers(qsizetype count, const QString& around,
                    const QString& separator = QStringLiteral(", ")) {
    QStringList markers;
    // Every # in the pattern becomes the index, starting at 1. With count 3 and ":user_#" the
    // result is ":user_1, :user_2, :user_3".
    for (qsizetype i = 1; i <= count; ++i)
        markers << QString(around).replace(QLatin1String("#"), QString::number(i));
    return markers.join(separator);
}

void bindUsers(SqlQuery& q, const std::vector<qint64>& userIds) {
    // Binds the names user_1 upward, in the same numbering userMarkers uses, so the i-th id goes
    // to the i-th marker.
    for (size_t i = 0; i < userIds.size(); ++i)
        q.setParam(QStringLiteral("user_%1").arg(i + 1), userIds[i]);
}
} // namespace

void TdmCommon::showExchangesOf(const SettlementItem& settlement, bool byCode) {
    // A null name is a name of its own: it never stands for an empty one.
    const QString ofTheTown =
        QStringLiteral("town_id = :town_id and (name = :town or (name is null and :town is null))");
    SqlQuery& q = *sqPhoneInd;
    if (byCode) {
        q.clear();
        q.addLine(QStringLiteral("select * from atstown t where ") + ofTheTown +
                  QStringLiteral(" order by atskod"));
    } else {
        q.replaceLine(1, QStringLiteral("where ") + ofTheTown);
    }
    q.setParam(QStringLiteral("town"), settlement.name);
    q.setParam(QStringLiteral("town_id"), settlement.townId);
    q.open();
}

QHash<qint64, SubscriberAddress> TdmCommon::addressesOf(const std::vector<qint64>& userIds) {
    // Returns without sending anything when there are no ids, so an empty in-list is never built.
    if (userIds.empty())
        return {};
    sendAddressesOf(userIds);
    return receiveAddresses();
}

void TdmCommon::sendAddressesOf(const std::vector<qint64>& userIds) {
    SqlQuery& q = *sqListPhone;
    q.replaceLine(AddressColumnsLine, QStringLiteral("select  t1.user_id, t1.account,"));
    // A marker per user id: planned once for any values, the planner knows how
    // many subscribers it looks up. An array value of unknown length is taken
    // for a handful, and the billing side then joins every subscriber with
    // every street.
    q.replaceLine(AddressConditionLine,
                  QStringLiteral(" and t1.user_id in (%1)")
                      .arg(userMarkers(qsizetype(userIds.size()), QStringLiteral(":user_#"))));
    bindUsers(q, userIds);
    q.sendWhole();
}

QHash<qint64, SubscriberAddress> TdmCommon::receiveAddresses() {
    SqlQuery& q = *sqListPhone;
    q.openSent();
    QHash<qint64, SubscriberAddress> found;
    for (; !q.eof(); q.next()) {
        // The id arrives as text. A value that does not convert gives 0.
        const qint64 user = q.asString(QStringLiteral("user_id")).toLongLong();
        if (!found.contains(user)) // the first row of a subscriber, as a single lookup reads
            found.insert(user,
                         {q.asString(QStringLiteral("account")), q.asString(QStringLiteral("name")),
                          q.asString(QStringLiteral("ClientInfoWithoutName"))});
    }
    q.close();
    return found;
}

void TdmCommon::discardAddresses() noexcept {
    // Waits out the sent address statement and drops its rows unread, so that the connection can
    // carry the next statement.
    SQLConnectionKvarn.discardSent();
}

void TdmCommon::insertSnapshotRows(const QString& table, const std::vector<qint64>& userIds) {
    // The table name is spliced into the statement text, so only the two snapshot tables are
    // accepted.
    if (table != SnapshotTableMain && table != SnapshotTableRegional)
        throw ProgramError(QStringLiteral("%1 — не таблица снимка платежей").arg(table));
    const QString today = QStringLiteral("to_date(to_char(sysdate,'dd.mm.yyyy'))");
    SqlQuery& q = *sqPayDeb;
    if (SQLConnectionKvarn.server() == SqlConnection::Server::PostgreSQL) {
        // Every row in one statement: the user ids travel as one array value.
        if (userIds.empty())
            return;
        QStringList ids;
        for (const qint64 id : userIds)
            ids << QString::number(id);
        q.clear();
        q.addLine(QStringLiteral("insert into ") + table + QStringLiteral(" select u, ") + today +
                  QStringLiteral(" from unnest(cast(:user_ids as bigint[])) u"));
        // Ids 5 and 7 become the array text {5,7}, which the statement casts to bigint[].
        q.setParam(QStringLiteral("user_ids"), u'{' + ids.join(u',') + u'}');
        q.execSQL();
        return;
    }
    // Oracle before 23c takes one row per values list; several travel as a
    // query, a thousand at a time (the most values an expression list holds).
    for (size_t at = 0; at < userIds.size(); at += 1000) {
        // The min keeps the last block from running past the end of the ids.
        const std::vector<qint64> block(userIds.begin() + qsizetype(at),
                                        userIds.begin() +
                                            qsizetype(std::min(userIds.size(), at + 1000)));
        q.clear();
        q.addLine(
            QStringLiteral("insert into ") + table + u' ' +
            userMarkers(qsizetype(block.size()),
                        QStringLiteral("select :user_#, ") + today + QStringLiteral(" from dual"),
                        QStringLiteral(" union all ")));
        bindUsers(q, block);
        q.execSQL();
    }
}

void TdmCommon::recordRun(const RunRecord& run) {
    // On Oracle, nothing is recorded.
    if (SQLConnectionKvarn.server() != SqlConnection::Server::PostgreSQL)
        return;
    SqlQuery audit(SQLConnectionKvarn, QStringLiteral("runAudit"),
                   {QStringLiteral("select tulmina_audit.record_run(:list_kind, :settlement, "
                                   ":town_id, :row_count, :report_id, :failed)")});
    audit.setParam(QStringLiteral("list_kind"), run.listKind);
    audit.setParam(QStringLiteral("settlement"), run.settlement);
    audit.setParam(QStringLiteral("town_id"), run.townId);
    audit.setParam(QStringLiteral("row_count"), run.rows);
    // An empty report id is bound as a null value.
    audit.setParam(QStringLiteral("report_id"),
                   run.reportId.isEmpty() ? QVariant() : QVariant(run.reportId));
    audit.setParam(QStringLiteral("failed"), run.failed);
    audit.openWhole();
}

bool TdmCommon::reportRecorded(const QString& reportId) {
    if (SQLConnectionKvarn.server() != SqlConnection::Server::PostgreSQL)
        throw CommitInDoubt(QStringLiteral("сервер Oracle не хранит журнал отчётов"));
    SqlQuery q(SQLConnectionKvarn, QStringLiteral("reportCheck"),
               {QStringLiteral("select tulmina_audit.report_recorded(:report_id) as recorded")});
    q.setParam(QStringLiteral("report_id"), reportId);
    q.openWhole();
    // The function's boolean is compared with its text form "t". Any other text, null included,
    // counts as false.
    return q.asString(QStringLiteral("recorded")) == QLatin1String("t");
}

const char* const TdmCommon::OldestServerSide = "1.1.0";

namespace {
// A release as numbers to compare; empty where the text is no release.
QList<int> releaseNumbers(const QString& version) {
    // "1.2.0" gives {1, 2, 0}. Any part that is not a number, as in "1.x", gives an empty list.
    QList<int> numbers;
    for (const QString& part : version.split(u'.')) {
        bool ok = false;
        numbers << part.toInt(&ok);
        if (!ok)
            return {};
    }
    return numbers;
}

ServerSideMismatch olderServerSide(const QString& found) {
    return ServerSideMismatch(
        QStringLiteral("База данных отчётов подготовлена прежней версией Тулмины (%1), а эта "
                       "программа версии %2 работает с базой версии %3 и новее. Администратору "
                       "базы данных: обновите её командой tulmina-server-install из пакета "
                       "tulmina-server версии %2")
            .arg(found.isEmpty() ? QStringLiteral("без номера версии") : found,
                 QString::fromUtf8(config::ProgramVersion),
                 QString::fromUtf8(TdmCommon::OldestServerSide)));
}
} // namespace

// Only PostgreSQL is checked. TLVER carries the server's own message. SQLSTATE 42883 (undefined
// function) and 3F000 (invalid schema) mean a server side that reports no release. Any other error
// is raised unchanged.
void TdmCommon::checkServerSide() {
    if (SQLConnectionKvarn.server() != SqlConnection::Server::PostgreSQL)
        return;
    SqlQuery q(SQLConnectionKvarn, QStringLiteral("serverSide"),
               {QStringLiteral("select tulmina_link.server_side(:program) as version")});
    q.setParam(QStringLiteral("program"), QString::fromUtf8(config::ProgramVersion));
    try {
        q.openWhole();
    } catch (const DbError& e) {
        if (e.sqlState() == QLatin1String("TLVER"))
            throw ServerSideMismatch(e.message());
        // No such function, or no such schema: a server side that keeps no release.
        if (e.sqlState() == QLatin1String("42883") || e.sqlState() == QLatin1String("3F000"))
            throw olderServerSide({});
        throw;
    }
    const QString version = q.asString(QStringLiteral("version"));
    // Lists compare element by element: {1, 0, 9} < {1, 1, 0} throws, while {1, 10, 0} passes. An
    // empty list is smaller than any other, so a version that is not a release number throws too.
    if (releaseNumbers(version) < releaseNumbers(QString::fromUtf8(OldestServerSide)))
        throw olderServerSide(version);
}

bool TdmCommon::hasDatabaseLink(const QString& name) {
    SqlQuery check(SQLConnectionKvarn, QStringLiteral("linkCheck"), linkCheckLines());
    // The name is compared trimmed and in upper case; the link exists when the check returns at
    // least one row.
    check.setParamText(QStringLiteral("name_link"), name.trimmed().toUpper());
    check.open();
    return !check.eof();
}

bool TdmCommon::isFixedLink(const QString& name) {
    return oracle::isFixedLink(name);
}

TdmCommon::~TdmCommon() {
    // Queries go before the connection they run on.
    for (OwnedQuery* q : {&sqCreateDropChannel, &sqSettlement, &sqTownId, &sqPhoneInd, &sqListPhone,
                          &sqLstPhonDelTab, &sqPayDeb})
        q->release();
}
