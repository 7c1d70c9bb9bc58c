#pragma once

#include "alarms/alarmparser.h"
#include "store/sqlsupport.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

class Clock;
class StatusSink;

// Turns stored alarm mails (Msg_Stage 0) into alarm rows, one step per timer tick: Pick takes
// the first waiting row in ByMsgBcc order, Parse cuts its body into alarm lines and parses them,
// ParseSliceLines a tick (so a long body stays in Parse for several ticks, and no tick holds the
// window for long), Mark stores the alarms, the customer and the mark "processed" (Msg_Stage 1)
// in one transaction, Clear drops the held values. A body is stored whole or not at all: Parse
// holds no transaction (on SQLite it runs the duplicate test of the alarms it has parsed, whose
// results Mark takes while no other connection has written since).
//
// On PostgreSQL, Mark stores StoreSliceAlarms alarms a tick, so a long body stays in Mark for
// several ticks, in one transaction that stays open from tick to tick. The cycle wants a
// connection of its own there (DataModule::alarmsDatabase): no other unit of work can begin on a
// connection while one is open. On SQLite a body is stored in the one tick of Mark: a write
// transaction holds the database's only write lock, which the mail cycle, running on the same
// thread, would wait for in vain.
//
// Several installations may share the queue. Mark claims the picked row inside its transaction
// (on PostgreSQL a row lock that others skip, on SQLite the transaction's write lock); when
// another installation has claimed or processed it meanwhile, Mark claims the next waiting row
// that is free and processes that one instead. While another installation stores alarms of the
// same customer (PostgreSQL), Mark rolls back, holding nothing, and tries again on the next tick
// instead of waiting. Each processed body is logged once.
class ProcessingCycle {
public:
    // The values are the numbers the status panel shows ("P = 5").
    enum class State { Pick = 0, Parse = 5, Mark = 6, Clear = 7 };

    // Lines parsed per tick in Parse.
    static constexpr qsizetype ParseSliceLines = 2000;
    // Alarms stored per tick in Mark, on PostgreSQL.
    static constexpr qsizetype StoreSliceAlarms = 500;
    // After a database error the cycle waits this long before it picks a row again.
    static constexpr qint64 ErrorPauseMs = 5000;

    ProcessingCycle(QSqlDatabase db, AlarmParser &parser, StatusSink &status, const Clock &clock);

    // One timer tick: shows "P = " and the state in the status panel, then runs the state's step
    // unless a step is still running. A failure ends the step with nothing of the body stored,
    // and the cycle starts over in Pick after ErrorPauseMs; it is logged once until the queue
    // moves again. Never throws.
    void Timer_ProcesserTimer();

    // For the close: rolls back a body that Mark is storing over several ticks, so that its row,
    // its lock and its transaction are free for other installations at once; the body is stored
    // whole later. Nothing while a step runs or when no body is being stored.
    void abandonBody();

    State ProcessState() const { return m_processState; }
    bool ProcessBusy() const { return m_processBusy; }
    const QString &CurMsgBcc() const { return m_curMsgBcc; }
    const QString &CurMsgFrom() const { return m_curMsgFrom; }
    const QString &CurMsgBody() const { return m_curMsgBody; }
    // Alarm rows committed since construction.
    int StoredAlarmRows() const { return m_storedAlarmRows; }
    // Mails with Msg_Stage 0 as the last pick found them.
    qint64 WaitingCount() const { return m_waitingCount; }
    // Steps that failed on the database since construction; and whether the last one did.
    int DatabaseErrors() const { return m_databaseErrors; }
    bool DatabaseFailing() const { return m_failureReported; }

private:
    void step();
    void pickWaitingRow();
    void parseBody();
    void storeAndMark();
    // Opens the body's transaction, claims its row and begins storing. False, with no
    // transaction open, when there is nothing to store on this tick.
    bool beginUnit();
    // Inside Mark's transaction: the picked row, or else the first waiting row no other
    // installation holds, whose values and lines then replace the held ones. False when no
    // waiting row is free.
    bool claimWaitingRow();
    // The values of a waiting row (eMailNum, MsgBcc, Msg_From, Msg_Body) become the held ones.
    void holdRow(const QSqlQuery &row);
    // Cuts the held body into lines, to be parsed from the first on.
    void cutHeldBody();
    void clearHeldValues();
    void recoverFrom(const QString &failure);
    void queueMoved();

    QSqlDatabase m_db;
    AlarmParser &m_parser;
    StatusSink &m_status;
    const Clock &m_clock;
    // The idle tick's query, kept prepared: preparing it cost more than running it.
    Sql::ReusedStatement m_pickWaiting;
    Sql::ReusedStatement m_readPicked;
    Sql::ReusedStatement m_claimPicked;
    Sql::ReusedStatement m_claimNext;
    Sql::ReusedStatement m_markProcessed;

    State m_processState = State::Pick;
    bool m_processBusy = false;
    qlonglong m_curEMailNum = 0;
    QString m_curMsgBcc;
    QString m_curMsgFrom;
    QString m_curMsgBody;
    QStringList m_curLines;
    bool m_bodyCut = false;
    ParsedAlarms m_curAlarms;
    // The body's transaction while Mark stores it, and how far it has come.
    std::optional<Sql::Transaction> m_unit;
    AlarmParser::StoreProgress m_storing;

    QDateTime m_pauseUntil;
    bool m_failureReported = false;
    int m_storedAlarmRows = 0;
    qint64 m_waitingCount = 0;
    int m_databaseErrors = 0;
};
