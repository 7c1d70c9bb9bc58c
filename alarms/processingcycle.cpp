#include "alarms/processingcycle.h"

#include "alarms/alarmparser.h"
#include "alarms/logging.h"
#include "store/datetexts.h"
#include "store/messagetable.h"
#include "store/services.h"
#include "store/sqlsupport.h"
#include "store/textutil.h"

#include <QScopeGuard>
#include <exception>

namespace {

constexpr int WaitingStage = int(MessageTable::Stage::Waiting);
constexpr int ProcessedStage = int(MessageTable::Stage::Processed);

// The first waiting row in ByMsgBcc order; served by ByMsgStage, so an idle tick costs one index
// probe.
const QString FirstWaiting = QStringLiteral(R"(SELECT eMailNum, MsgBcc, Msg_From, Msg_Body FROM "eMailMsg_Table" )"
                                            R"(WHERE Msg_Stage = ? ORDER BY MsgBcc, eMailNum LIMIT 1)");

// The idle tick's query: only the key of the first waiting row. Every column of a result costs
// the driver a field description on every run, which made the idle tick's query with the row's
// values and the count three times as dear as this probe.
const QString FirstWaitingKey = QStringLiteral(
    R"(SELECT eMailNum FROM "eMailMsg_Table" WHERE Msg_Stage = ? ORDER BY MsgBcc, eMailNum LIMIT 1)");

// The picked row's values, and how many rows wait (from ByMsgStage); read only when one waits.
const QString WaitingRowAndCount = QStringLiteral(
    R"(SELECT eMailNum, MsgBcc, Msg_From, Msg_Body, (SELECT COUNT(*) FROM "eMailMsg_Table" WHERE Msg_Stage = ?) )"
    R"(FROM "eMailMsg_Table" WHERE eMailNum = ? AND Msg_Stage = ?)");

// A claim inside a transaction. PostgreSQL locks the row and passes over rows that another
// transaction has locked; SQLite's write transaction has the whole database to itself.
QString claiming(const QSqlDatabase &db, const QString &select)
{
    return Sql::isPostgres(db) ? select + QStringLiteral(" FOR UPDATE SKIP LOCKED") : select;
}

}  // namespace

ProcessingCycle::ProcessingCycle(QSqlDatabase db, AlarmParser &parser, StatusSink &status, const Clock &clock)
    : m_db(std::move(db)), m_parser(parser), m_status(status), m_clock(clock),
      m_pickWaiting(m_db, FirstWaitingKey),
      m_readPicked(m_db, WaitingRowAndCount),
      m_claimPicked(m_db, claiming(m_db, QStringLiteral(R"(SELECT eMailNum FROM "eMailMsg_Table" )"
                                                        R"(WHERE eMailNum = ? AND Msg_Stage = ?)"))),
      m_claimNext(m_db, claiming(m_db, FirstWaiting)),
      m_markProcessed(m_db, QStringLiteral(R"(UPDATE "eMailMsg_Table" SET Msg_Stage = ?, MsgProcess = ?, )"
                                           R"(MsgProcessStr = ? WHERE eMailNum = ?)"))
{
}

void ProcessingCycle::Timer_ProcesserTimer()
{
    m_status.ShowStatus(QStringLiteral("P = ") + QString::number(int(m_processState)), StatusPanel::ProcessState);
    if (m_processBusy)
        return;
    m_processBusy = true;
    const auto notBusy = qScopeGuard([this] { m_processBusy = false; });
    try {
        step();
    } catch (const std::exception &failure) {
        recoverFrom(QString::fromUtf8(failure.what()));
    }
}

void ProcessingCycle::step()
{
    switch (m_processState) {
    case State::Pick:
        if (m_pauseUntil.isValid() && m_clock.now() < m_pauseUntil)
            return;
        pickWaitingRow();
        return;
    case State::Parse:
        parseBody();
        return;
    case State::Mark:
        storeAndMark();
        return;
    case State::Clear:
        clearHeldValues();
        m_processState = State::Pick;
        return;
    }
}

void ProcessingCycle::pickWaitingRow()
{
    QSqlQuery &probe = m_pickWaiting.exec({WaitingStage});
    const bool waiting = probe.next();
    const qlonglong key = waiting ? probe.value(0).toLongLong() : 0;
    m_pickWaiting.finish();
    m_waitingCount = 0;
    // The row may have left the queue since the probe (another installation processed it): then
    // this tick finds nothing, and the next one probes again.
    bool found = false;
    if (waiting) {
        QSqlQuery &row = m_readPicked.exec({WaitingStage, key, WaitingStage});
        found = row.next();
        if (found) {
            holdRow(row);
            m_waitingCount = row.value(4).toLongLong();
        }
        m_readPicked.finish();
    }
    if (!found) {
        queueMoved();
        return;
    }
    m_processState = State::Parse;
}

void ProcessingCycle::parseBody()
{
    if (!m_bodyCut)
        cutHeldBody();
    m_parser.parseLines(m_curAlarms, m_curLines, ParseSliceLines);
    m_parser.testParsedAlarms(m_curAlarms, m_curMsgFrom);
    if (m_curAlarms.linesParsed() == m_curLines.size())
        m_processState = State::Mark;
}

void ProcessingCycle::cutHeldBody()
{
    m_curLines = AlarmParser::cutAlarmLines(m_curMsgBody);
    m_bodyCut = true;
    m_curAlarms = ParsedAlarms();
    // A body without alarm lines is marked as well: left waiting, it would be picked again and
    // again and hold up every row behind it.
    if (m_curLines.isEmpty() && !m_curMsgBody.isEmpty())
        qCInfo(lcAlarms).noquote() << "message" << m_curMsgBcc << "holds no alarm line; marked processed";
}

void ProcessingCycle::storeAndMark()
{
    if (m_unit)
        m_unit->ensureConnectionKept();
    else if (!beginUnit())
        return;
    const qsizetype slice =
        Sql::isPostgres(m_db) ? StoreSliceAlarms : qsizetype(m_curAlarms.alarms().size());
    if (!m_parser.StoreNextAlarms(m_curAlarms, m_storing, slice))
        return;  // the next slice on the next tick, in the same transaction
    m_parser.FinishStore(m_curMsgBcc, m_curAlarms, m_storing);
    const QDateTime now = m_clock.now();
    m_markProcessed.exec({ProcessedStage, Sql::dateTime(now), Sql::text(DateTexts::longDateTime(now)), m_curEMailNum});
    m_unit->commit();
    m_unit.reset();
    m_storedAlarmRows += m_storing.stored;
    queueMoved();
    qCInfo(lcAlarms).noquote() << "message" << m_curMsgBcc << "processed:" << m_curLines.size() << "alarm lines,"
                               << m_storing.stored << "new alarms";
    m_processState = State::Clear;
}

bool ProcessingCycle::beginUnit()
{
    m_unit.emplace(m_db);
    auto rollBack = qScopeGuard([this] { m_unit.reset(); });
    // Without a free waiting row the unit rolls back, with nothing in it.
    if (!claimWaitingRow()) {
        m_processState = State::Clear;
        return false;
    }
    if (!m_parser.BeginStore(m_curMsgFrom, m_curAlarms, m_storing, false)) {
        qCDebug(lcAlarms).noquote() << "message" << m_curMsgBcc
                                    << "waits: another installation is storing alarms of its customer";
        return false;
    }
    rollBack.dismiss();
    return true;
}

bool ProcessingCycle::claimWaitingRow()
{
    QSqlQuery &picked = m_claimPicked.exec({m_curEMailNum, WaitingStage});
    const bool pickedIsFree = picked.next();
    m_claimPicked.finish();
    if (pickedIsFree)
        return true;

    // Processed, or being processed, by another installation, or taken out of the queue by
    // another program since it was picked: whoever did that owns it now.
    qCDebug(lcAlarms).noquote() << "message" << m_curMsgBcc << "is taken elsewhere; going on with the next waiting one";
    QSqlQuery &next = m_claimNext.exec({WaitingStage});
    const bool found = next.next();
    if (found)
        holdRow(next);
    m_claimNext.finish();
    if (found) {
        cutHeldBody();
        m_parser.parseLines(m_curAlarms, m_curLines, m_curLines.size());
    }
    return found;
}

void ProcessingCycle::holdRow(const QSqlQuery &row)
{
    m_curEMailNum = row.value(0).toLongLong();
    m_curMsgBcc = row.value(1).toString();
    m_curMsgFrom = Text::trimmed(row.value(2).toString());
    m_curMsgBody = row.value(3).toString();
}

void ProcessingCycle::clearHeldValues()
{
    m_curEMailNum = 0;
    m_curMsgBcc.clear();
    m_curMsgFrom.clear();
    m_curMsgBody.clear();
    m_curLines.clear();
    m_bodyCut = false;
    m_curAlarms = ParsedAlarms();
}

void ProcessingCycle::abandonBody()
{
    if (m_processBusy || !m_unit)
        return;
    m_unit.reset();
    qCInfo(lcAlarms).noquote() << "message" << m_curMsgBcc << "is left waiting: the program is closing";
    clearHeldValues();
    m_processState = State::Pick;
}

void ProcessingCycle::recoverFrom(const QString &failure)
{
    // Nothing of the body is stored: the row keeps Msg_Stage 0 and is done again, whole, once
    // the database answers.
    m_unit.reset();
    ++m_databaseErrors;
    if (!m_failureReported) {
        qCWarning(lcAlarms).noquote() << "alarm processing paused, database error:" << failure;
        m_failureReported = true;
    }
    clearHeldValues();
    m_processState = State::Pick;
    m_pauseUntil = m_clock.now().addMSecs(ErrorPauseMs);
}

void ProcessingCycle::queueMoved()
{
    if (m_failureReported) {
        qCInfo(lcAlarms) << "alarm processing goes on";
        m_failureReported = false;
    }
    m_pauseUntil = QDateTime();
}
