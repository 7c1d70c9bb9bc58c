#pragma once

#include "mail/messagecapture.h"
#include "mail/pop3client.h"
#include "store/options.h"
#include "store/services.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTime>
#include <exception>
#include <functional>
#include <optional>

class MailboxLease;
class UidLedger;

// The mail cycle: a state machine that empties the POP3 mailbox, one step per timer tick.
// It counts the waiting messages, retrieves them in turn, hands each to capture, marks each
// stored one for deletion and ends the connection with QUIT, then counts down CheckInterval
// before it checks again. A message leaves the server only after its row is stored and
// durable: the server deletes the marked messages at QUIT, so the rows are made durable once
// before it. Where the server gives unique ids (UIDL), the id of every stored mail is kept until
// a QUIT confirms its deletion, so that a connection that ends without QUIT does not make the
// next one store its mails a second time. Each connection holds the lease on the account: while
// another installation holds it, the check is skipped.
class MailCycle {
public:
    // The values are the numbers the status panel shows ("M = 5").
    enum class State { Assign = 0, ConnectAndCount = 1, EndConnection = 4, Retrieve = 5, Delete = 6, Countdown = 10 };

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
    static constexpr auto AccountInUseText = "POP3 account in use by another installation";

    // After a check that failed (the server unreachable or lost in the middle of a connection,
    // a time-out, a database error), the next checks come after these pauses, one after the
    // other, then after CheckInterval again; a check that works restarts the sequence.
    static constexpr qint64 RetryDelaysMs[] = {2'000, 5'000, 15'000, 30'000, 60'000, 120'000};

    // decodeMessage stores one raw message with its server id and tells whether it was stored; it
    // may throw when the message table cannot be reached. makeStoredRowsDurable makes the rows
    // stored so far durable and throws when it cannot; the connection then ends without QUIT,
    // so that the server keeps its messages. refreshMessageList handles its own failures.
    // options is read in state Assign (the account) and at every countdown start (CheckInterval).
    MailCycle(Pop3Client &pop, std::function<bool(const QByteArray &, const ServerMailId &)> decodeMessage,
              std::function<void()> makeStoredRowsDurable, std::function<void()> refreshMessageList,
              UidLedger &ledger, MailboxLease &lease, StatusSink &status, const Clock &clock,
              const Options_Record &options);

    // One step of the current state; called on every tick of the 1000 ms timer. A tick that
    // arrives while a step waits on the server only shows the state in panel 2.
    void Timer_MainHandlerTimer();

    // For the program's close step, which runs it once no step runs (MailBusy is false). Ends
    // the connection with QUIT when it is usable, marking first a message whose row was just
    // stored and whose DELE is still due. Never throws.
    void closeConnection();

    State MailState() const { return m_mailState; }
    bool MailBusy() const { return m_mailBusy; }
    // The message last asked for on the current connection; 0 without one.
    int LastMsgNum() const { return m_connection ? m_connection->LastMsgNum : 0; }
    int MsgCount() const { return m_msgCount; }
    QDateTime NextCheckTime() const { return m_nextCheckTime; }
    // Checks that failed since the last one that worked.
    std::size_t FailedChecksInARow() const { return m_failedChecksInARow; }
    // Told of every failed POP3 call of a check.
    void setPop3FailureObserver(std::function<void(const Pop3Error &)> observer) { m_pop3Failed = std::move(observer); }

private:
    // What belongs to one POP3 connection; made when it begins and dropped when it ends, so that
    // nothing of it can reach the next connection.
    struct Connection {
        int LastMsgNum = 0;      // last message asked for
        int firstCount = -1;     // what the first STAT reported; -1 before it
        bool storedNotMarked = false;  // message LastMsgNum has its row but no accepted DELE yet
        bool markedAny = false;        // a DELE was accepted
        std::optional<QMap<int, QString>> uids;  // unique ids by message number, where the server gives them
        QSet<QString> storedEarlier;   // ids of mails stored by a connection that ended without QUIT
        QSet<QString> markedUids;      // ids of the mails marked on this connection
    };

    void step();
    void assignAccount();
    // Takes the account's lease for a new connection; when another installation holds it, says
    // so (once until the lease is had again) and counts down to the next check.
    bool takeLease();
    void connectAndCount();
    void readUniqueIds(Connection &connection);
    void retrieveAndCapture();
    void deleteOnServer();
    // DELE for the connection's last message, and what the connection keeps of an accepted one;
    // throws Pop3Error when it fails.
    void markLastForDeletion(Connection &connection);
    void endConnection();
    void countdown();
    void recoverFrom(const std::exception &error);
    // QUIT when the connection is usable, after making the rows of the messages marked on it
    // durable; false when QUIT failed or was not sent. The connection's values are dropped.
    bool quitIfConnected();
    void startCountdown();
    QString uidOf(int number) const;

    Pop3Client &m_pop;
    std::function<bool(const QByteArray &, const ServerMailId &)> m_decodeMessage;
    std::function<void()> m_makeStoredRowsDurable;
    std::function<void()> m_refreshMessageList;
    UidLedger &m_ledger;
    MailboxLease &m_lease;
    StatusSink &m_status;
    const Clock &m_clock;
    const Options_Record &m_options;

    State m_mailState = State::Assign;
    bool m_mailBusy = false;
    QDateTime m_nextCheckTime{QDate(1899, 12, 30), QTime(0, 0)};  // day count 0: long passed
    int m_msgCount = 0;  // the last successful STAT
    QString m_account;   // user@host:port, the ledger's key for this mailbox
    std::optional<Connection> m_connection;
    bool m_checkFailed = false;  // something failed since the last countdown began
    QHash<QString, bool> m_tooLarge;  // messages found too large this run (by unique id), said once
    std::size_t m_failedChecksInARow = 0;
    std::function<void(const Pop3Error &)> m_pop3Failed;
    bool m_inUseReported = false;
};
