#include "alarms/processingcycle.h"

#include "alarms/alarmparser.h"
#include "alarms/logging.h"
#include "store/datetexts.h"
#include "store/services.h"
#include "store/sqlsupport.h"
#include "store/textutil.h"

#include <QScopeGuard>
#include <exception>

namespace {

constexpr int WaitingStage = 0;
constexpr int ProcessedStage = 1;

}  // namespace

ProcessingCycle::ProcessingCycle(QSqlDatabase db, AlarmParser &parser, StatusSink &status, const Clock &clock)
    : m_db(std::move(db)), m_parser(parser), m_status(status), m_clock(clock),
      // Served by ByMsgStage, so an idle tick costs one index probe; the count of the waiting rows
      // comes from the same index.
      m_pickWaiting(m_db, QStringLiteral(R"(SELECT MsgBcc, Msg_From, Msg_Body, )"
                                         R"((SELECT COUNT(*) FROM "eMailMsg_Table" WHERE Msg_Stage = ?) )"
                                         R"(FROM "eMailMsg_Table" )"
                                         R"(WHERE Msg_Stage = ? ORDER BY MsgBcc, eMailNum LIMIT 1)"))
{
}

void ProcessingCycle::Timer_ProcesserTimer()
{
    m_status.ShowStatus(QStringLiteral("P = ") + QString::number(int(m_processState)), StatusPanel);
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
    QSqlQuery &query = m_pickWaiting.exec({WaitingStage, WaitingStage});
    const bool found = query.next();
    m_waitingCount = 0;
    if (found) {
        m_curMsgBcc = query.value(0).toString();
        m_curMsgFrom = Text::trimmed(query.value(1).toString());
        m_curMsgBody = query.value(2).toString();
        m_waitingCount = query.value(3).toLongLong();
    }
    m_pickWaiting.finish();
    if (!found) {
        queueMoved();
        return;
    }
    m_processState = State::Parse;
}

void ProcessingCycle::parseBody()
{
    m_curLines = AlarmParser::cutAlarmLines(m_curMsgBody);
    // A body without alarm lines is marked as well: left waiting, it would be picked again and
    // again and hold up every row behind it.
    if (m_curLines.isEmpty() && !m_curMsgBody.isEmpty())
        qCInfo(lcAlarms).noquote() << "message" << m_curMsgBcc << "holds no alarm line; marked processed";
    m_processState = State::Mark;
}

void ProcessingCycle::storeAndMark()
{
    Sql::Transaction unit(m_db);
    const int insertedBefore = m_parser.insertedLines();
    m_parser.StoreAlarmLines(m_curMsgBcc, m_curMsgFrom, m_curLines);

    const QDateTime now = m_clock.now();
    QSqlQuery update = Sql::prepare(m_db, QStringLiteral(
        R"(UPDATE "eMailMsg_Table" SET Msg_Stage = ?, MsgProcess = ?, MsgProcessStr = ? WHERE eMailNum = )"
        R"((SELECT eMailNum FROM "eMailMsg_Table" WHERE Msg_Stage = ? AND MsgBcc = ? ORDER BY MsgBcc, eMailNum LIMIT 1))"));
    update.addBindValue(ProcessedStage);
    update.addBindValue(Sql::dateTime(now));
    update.addBindValue(Sql::text(DateTexts::longDateTime(now)));
    update.addBindValue(WaitingStage);
    update.addBindValue(Sql::text(m_curMsgBcc));
    Sql::exec(update);
    if (update.numRowsAffected() > 0) {
        unit.commit();
        m_storedAlarmRows += m_parser.insertedLines() - insertedBefore;
        queueMoved();
    } else {
        // Deleted, or given another stage by another program, since it was picked: whoever did
        // that owns it now, so nothing of this body is stored (the unit rolls back).
        qCWarning(lcAlarms).noquote() << "message" << m_curMsgBcc << "is no longer waiting; left as it is";
    }
    m_processState = State::Clear;
}

void ProcessingCycle::clearHeldValues()
{
    m_curMsgBcc.clear();
    m_curMsgFrom.clear();
    m_curMsgBody.clear();
    m_curLines.clear();
}

void ProcessingCycle::recoverFrom(const QString &failure)
{
    // Nothing of the body is stored: the row keeps Msg_Stage 0 and is done again, whole, once
    // the database answers.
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
