#pragma once

#include "store/sqlsupport.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

class AlarmParser;
class Clock;
class StatusSink;

// Turns stored alarm mails (Msg_Stage 0) into alarm rows, one step per timer tick:
// state 0 picks the first waiting row in ByMsgBcc order, 5 parses its body, 6 marks it
// processed (Msg_Stage 1), 7 clears the held values.
class ProcessingCycle {
public:
    static constexpr int StatusPanel = 5;
    // Ticks in which state 6 looks for a picked row that has vanished before it goes on.
    static constexpr int MarkAttemptLimit = 10;
    // After a database error the cycle waits this long before it picks a row again.
    static constexpr qint64 ErrorPauseMs = 5000;

    ProcessingCycle(QSqlDatabase db, AlarmParser &parser, StatusSink &status, const Clock &clock);

    // One timer tick: shows "P = " and the state in the status panel, then runs the state's step
    // unless a step is still running. A database error ends the step and the cycle starts over
    // in state 0 after ErrorPauseMs; it is logged once until the queue moves again.
    void Timer_ProcesserTimer();

    int ProcessState() const { return m_processState; }
    bool ProcessBusy() const { return m_processBusy; }
    const QString &CurMsgBcc() const { return m_curMsgBcc; }
    const QString &CurMsgFrom() const { return m_curMsgFrom; }
    const QString &CurMsgBody() const { return m_curMsgBody; }

private:
    void runStep();
    void pickWaitingRow();
    void parseBody();
    void markProcessed();
    void clearHeldValues();
    void recoverFrom(const QString &failure);
    void queueMoved();

    QSqlDatabase m_db;
    AlarmParser &m_parser;
    StatusSink &m_status;
    const Clock &m_clock;
    // The idle tick's query, kept prepared: preparing it cost more than running it.
    Sql::ReusedStatement m_pickWaiting;

    int m_processState = 0;
    bool m_processBusy = false;
    QString m_curMsgBcc;
    QString m_curMsgFrom;
    QString m_curMsgBody;

    int m_markAttempts = 0;
    QDateTime m_pauseUntil;
    bool m_failureReported = false;
};
