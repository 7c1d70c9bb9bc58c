#pragma once

#include "mail/pop3client.h"
#include "store/options.h"
#include "store/services.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <exception>
#include <functional>

// The mail cycle: a state machine that empties the POP3 mailbox, one step per timer tick.
// It counts the waiting messages, retrieves them in turn, hands each to capture, marks each
// stored one for deletion and ends the connection with QUIT, then counts down CheckInterval
// before it checks again. A message leaves the server only after its row is stored and on the
// disk: the server deletes the marked messages at QUIT, so the rows are synced once before it.
class MailCycle {
public:
    static constexpr int StateAssign = 0;
    static constexpr int StateConnectAndCount = 1;
    static constexpr int StateEndConnection = 4;
    static constexpr int StateRetrieve = 5;
    static constexpr int StateDelete = 6;
    static constexpr int StateCountdown = 10;

    static constexpr auto AssigningText = "Assigning Pop3 account details....";
    static constexpr auto NoAccountText = "No Pop3 details assigned...";
    static constexpr auto ConnectingText = "Connecting....";
    static constexpr auto CountText = "Pop.Check Messages Count: ";
    static constexpr auto NoMessagesText = "No messages on server";
    static constexpr auto RetrievingText = "Retrieving message...";
    static constexpr auto DeletingText = "Delete message from server...";
    static constexpr auto DisconnectFailedText = "Exception whilst disconnect...";
    static constexpr auto CountdownText = "Countdown timer running...";
    static constexpr auto StepFailedText = "Exception in mail cycle...";

    static constexpr int ProgressPanel = 0;
    static constexpr int ConnectionPanel = 1;
    static constexpr int StatePanel = 2;
    static constexpr int CountPanel = 3;
    static constexpr int RemainingPanel = 4;

    // decodeMessage stores one raw message and tells whether its row was stored; it may throw
    // when the message table cannot be reached. makeStoredRowsDurable puts the rows stored so far
    // on the disk and throws when it cannot; the connection then ends without QUIT, so that the
    // server keeps its messages. refreshMessageList handles its own failures.
    // options is read in state 0 (the account) and at every countdown start (CheckInterval).
    MailCycle(Pop3Client &pop, std::function<bool(const QByteArray &)> decodeMessage,
              std::function<void()> makeStoredRowsDurable, std::function<void()> refreshMessageList,
              StatusSink &status, const Clock &clock, const Options_Record &options);

    // One step of the current state; called on every tick of the 1000 ms timer. A tick that
    // arrives while a step waits on the server only shows the state in panel 2.
    void Timer_MainHandlerTimer();

    // For the program's close step. Ends the connection with QUIT when it is usable (marking
    // first a message whose row was just stored and whose DELE is still due) and stops
    // the cycle for good: later ticks do nothing. When called while a POP3 call of a step waits
    // (from a handler run by the nested wait), that call is aborted at once instead, without
    // QUIT, and the step returns without doing anything more; the messages marked on that
    // connection stay on the server and are stored again by the next run. Never throws.
    void closeConnection();

    int MailState = StateAssign;
    bool MailBusy = false;
    int LastMsgNum = 0;                                       // last message asked for on this connection
    QDateTime NextCheckTime{QDate(1899, 12, 30), QTime(0, 0)};  // day count 0: long passed
    int MsgCount = 0;                                         // the last successful STAT

private:
    void assignAccount();
    void connectAndCount();
    void retrieveAndCapture();
    void deleteOnServer();
    void endConnection();
    void countdown();
    void recoverFrom(const std::exception &error);
    // QUIT when the connection is usable, after syncing the rows of the messages marked on it;
    // false when QUIT failed or was not sent.
    bool quitIfConnected();
    void startCountdown();

    Pop3Client &m_pop;
    std::function<bool(const QByteArray &)> m_decodeMessage;
    std::function<void()> m_makeStoredRowsDurable;
    std::function<void()> m_refreshMessageList;
    StatusSink &m_status;
    const Clock &m_clock;
    const Options_Record &m_options;

    int m_firstCount = -1;  // what the first STAT of this connection reported; -1 before it
    bool m_closed = false;
    bool m_storedNotMarked = false;  // message LastMsgNum has its row but no DELE yet
    bool m_markedOnConnection = false;  // a DELE was accepted on this connection
};
