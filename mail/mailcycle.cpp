#include "mail/mailcycle.h"

#include "mail/logging.h"
#include "mail/pop3failure.h"
#include "store/datetexts.h"
#include "store/daycount.h"
#include "store/mailboxlease.h"
#include "store/uidledger.h"

#include <QScopeGuard>

#include <algorithm>
#include <iterator>

MailCycle::MailCycle(Pop3Client &pop, std::function<bool(const QByteArray &, const ServerMailId &)> decodeMessage,
                     std::function<void()> makeStoredRowsDurable, std::function<void()> refreshMessageList,
                     UidLedger &ledger, MailboxLease &lease, StatusSink &status, const Clock &clock,
                     const Options_Record &options)
    : m_pop(pop),
      m_decodeMessage(std::move(decodeMessage)),
      m_makeStoredRowsDurable(std::move(makeStoredRowsDurable)),
      m_refreshMessageList(std::move(refreshMessageList)),
      m_ledger(ledger),
      m_lease(lease),
      m_status(status),
      m_clock(clock),
      m_options(options)
{
}

void MailCycle::Timer_MainHandlerTimer()
{
    // Shown before the busy test, so that the panel tells the state also while a step waits.
    m_status.ShowStatus(QStringLiteral("M = %1").arg(int(m_mailState)), StatusPanel::MailState);
    if (m_mailBusy)
        return;
    if (m_mailState == State::Assign) {
        assignAccount();
        return;
    }

    m_mailBusy = true;
    const auto notBusy = qScopeGuard([this] { m_mailBusy = false; });
    try {
        step();
    } catch (const std::exception &error) {
        recoverFrom(error);
    }
}

void MailCycle::step()
{
    switch (m_mailState) {
    case State::Assign:
        return;  // runs without the busy flag, as it waits on nothing
    case State::ConnectAndCount:
        connectAndCount();
        return;
    case State::Retrieve:
        retrieveAndCapture();
        return;
    case State::Delete:
        deleteOnServer();
        return;
    case State::EndConnection:
        endConnection();
        return;
    case State::Countdown:
        countdown();
        return;
    }
}

void MailCycle::closeConnection()
{
    m_status.SetBusyCursor(false);
    if (m_connection && m_connection->storedNotMarked && m_pop.isConnected()) {
        // Stored, but the step that marks it has not run: marked now, so it is not stored again.
        try {
            markLastForDeletion(*m_connection);
        } catch (const Pop3Error &error) {
            qCInfo(lcMail) << "DELE at close failed:" << error.what();
        }
    }
    quitIfConnected();
}

void MailCycle::assignAccount()
{
    if (!m_options.PopValid) {
        m_status.ShowStatus(QString::fromLatin1(NoAccountText), StatusPanel::Progress);
        return;
    }
    m_status.ShowStatus(QString::fromLatin1(AssigningText), StatusPanel::Progress);
    const quint16 port = quint16(m_options.PopPort & 0xFFFF);
    m_pop.setHost(m_options.PopServer);
    m_pop.setPort(port);
    m_pop.setUserName(m_options.PopAccount);
    m_pop.setPassword(m_options.PopPassword);
    m_account = QStringLiteral("%1@%2:%3").arg(m_options.PopAccount, m_options.PopServer.toLower()).arg(port);
    m_mailState = State::ConnectAndCount;
}

bool MailCycle::takeLease()
{
    if (m_lease.acquire(m_account)) {
        m_inUseReported = false;
        return true;
    }
    if (!m_inUseReported) {
        m_status.ShowStatus(QString::fromLatin1(AccountInUseText), StatusPanel::Progress);
        qCWarning(lcMail).noquote() << AccountInUseText << m_account << "- this check is skipped";
        m_inUseReported = true;
    }
    startCountdown();
    return false;
}

void MailCycle::connectAndCount()
{
    if ((!m_pop.isConnected() || !m_connection) && !takeLease())
        return;
    m_status.SetBusyCursor(true);
    try {
        m_status.ShowStatus(QString::fromLatin1(ConnectingText), StatusPanel::Progress);
        if (!m_pop.isConnected() || !m_connection) {
            // A new connection: message numbers count anew, and nothing of the last one holds.
            m_connection = Connection();
            m_pop.connectToServer();
        }
        m_msgCount = m_pop.messageCount();
        if (m_connection->firstCount < 0) {
            m_connection->firstCount = m_msgCount;
            readUniqueIds(*m_connection);
        }
        m_status.ShowStatus(QString::fromLatin1(CountText) + QString::number(m_msgCount), StatusPanel::Progress);
    } catch (const Pop3Error &error) {
        // Said in the progress panel; the count of the last successful check decides where the
        // cycle goes on.
        Pop3Failure::report(error, m_pop, m_status, StatusPanel::Progress);
        if (m_pop3Failed)
            m_pop3Failed(error);
        m_checkFailed = true;
    }
    m_status.ShowStatus(QString::number(m_msgCount), StatusPanel::MessageCount);
    if (m_msgCount <= 0) {
        m_status.ShowStatus(QString::fromLatin1(NoMessagesText), StatusPanel::Connection);
        m_mailState = State::EndConnection;
    } else if (m_connection && m_connection->firstCount >= 0 && m_connection->LastMsgNum >= m_connection->firstCount) {
        // Every message this connection offered has been asked for; those left could not be
        // stored. QUIT lets the deletions so far take effect.
        m_mailState = State::EndConnection;
    } else {
        m_mailState = State::Retrieve;
    }
    m_status.SetBusyCursor(false);
}

// Once per connection, before the first retrieval: which waiting mails were stored already by a
// connection that ended without QUIT. Ids the server no longer lists have left it and are
// forgotten, so the ledger holds no more than the mailbox.
void MailCycle::readUniqueIds(Connection &connection)
{
    connection.uids = m_pop.uniqueIds();
    if (!connection.uids) {
        qCInfo(lcMail) << "the server gives no unique ids; a connection lost before QUIT lets its mails be stored again";
        return;
    }
    const QSet<QString> remembered = m_ledger.known(m_account);
    if (remembered.isEmpty())
        return;
    QSet<QString> listed;
    for (const QString &uid : std::as_const(*connection.uids))
        listed.insert(uid);
    QSet<QString> gone = remembered;
    gone.subtract(listed);
    m_ledger.forget(m_account, gone);
    connection.storedEarlier = remembered;
    connection.storedEarlier.subtract(gone);
    if (!connection.storedEarlier.isEmpty())
        qCInfo(lcMail) << connection.storedEarlier.size() << "waiting mails were stored before; they are only marked for deletion";
}

void MailCycle::retrieveAndCapture()
{
    // The hourglass stays on until the next count, or until the connection ends.
    m_status.SetBusyCursor(true);
    m_status.ShowStatus(QString::fromLatin1(RetrievingText), StatusPanel::Progress);
    if (!m_connection || !m_pop.isConnected()) {
        // The connection was lost after the count: nothing to retrieve from.
        m_mailState = State::EndConnection;
        return;
    }
    if (!m_lease.held()) {
        // It went with a database connection that was lost: another installation may be polling
        // the mailbox by now. What is marked so far is stored; the next check takes the lease anew.
        qCWarning(lcMail) << "the mailbox lease went with the database connection; this connection ends";
        m_mailState = State::EndConnection;
        return;
    }
    Connection &connection = *m_connection;
    const int number = ++connection.LastMsgNum;
    const QString uid = uidOf(number);
    if (!uid.isEmpty() && connection.storedEarlier.contains(uid)) {
        qCInfo(lcMail) << "message" << number << "was stored before; marked for deletion only";
        connection.storedNotMarked = true;
        m_mailState = State::Delete;
        return;
    }
    QByteArray raw;
    bool retrieved = false;
    try {
        // A message over the size the installation takes stays on the server, said once.
        const qint64 size = m_pop.messageSize(number);
        if (size > m_pop.maxMessageBytes()) {
            const QString key = uid.isEmpty() ? QStringLiteral("%1/%2").arg(number).arg(size) : uid;
            if (!std::exchange(m_tooLarge[key], true)) {
                qCWarning(lcMail).noquote() << "message" << number << "has" << size << "bytes, more than the"
                                            << m_pop.maxMessageBytes() << "this installation takes; it stays on the server";
            }
            m_mailState = State::ConnectAndCount;  // the messages behind it are not held up
            return;
        }
        retrieved = m_pop.retrieve(number, raw);
        if (!retrieved)
            qCInfo(lcMail) << "message" << number << "refused by the server";
    } catch (const Pop3Error &error) {
        qCInfo(lcMail) << "message" << number << "not retrieved:" << error.what();
        m_checkFailed = true;
        if (m_pop3Failed)
            m_pop3Failed(error);
    }
    if (retrieved && m_decodeMessage(raw, ServerMailId{m_account, uid})) {
        connection.storedNotMarked = true;
        m_mailState = State::Delete;
        return;
    }
    if (retrieved) {
        // The message stays on the server and is tried again on the next connection; the ones
        // behind it are not held up.
        qCWarning(lcMail) << "message" << number << "not stored; it stays on the server";
        m_checkFailed = true;  // it is tried again soon, as when the database's disk has room again
        m_mailState = State::ConnectAndCount;
        return;
    }
    // The server would not give the message: end the connection so the deletions so far take effect.
    m_mailState = State::EndConnection;
}

void MailCycle::deleteOnServer()
{
    m_status.ShowStatus(QString::fromLatin1(DeletingText), StatusPanel::Progress);
    markLastForDeletion(*m_connection);
    m_refreshMessageList();
    m_mailState = State::ConnectAndCount;
}

void MailCycle::markLastForDeletion(Connection &connection)
{
    m_pop.deleteMessage(connection.LastMsgNum);
    connection.storedNotMarked = false;
    connection.markedAny = true;
    const QString uid = uidOf(connection.LastMsgNum);
    if (!uid.isEmpty())
        connection.markedUids.insert(uid);
}

void MailCycle::endConnection()
{
    if (!quitIfConnected()) {
        m_status.ShowStatus(QString::fromLatin1(DisconnectFailedText), StatusPanel::Progress);
        m_checkFailed = true;
    }
    startCountdown();
}

void MailCycle::countdown()
{
    m_status.ShowStatus(QString::fromLatin1(CountdownText), StatusPanel::Progress);
    const QDateTime now = m_clock.now();
    if (now > m_nextCheckTime)
        m_mailState = State::ConnectAndCount;
    else
        m_status.ShowStatus(DateTexts::remainingTime(now.msecsTo(m_nextCheckTime)), StatusPanel::Remaining);
}

// An error that no step catches (DELE on a lost connection, a message table that cannot be
// reached): end the connection and try again after a countdown, instead of stopping the cycle.
void MailCycle::recoverFrom(const std::exception &error)
{
    qCWarning(lcMail) << "mail cycle step of state" << int(m_mailState) << "failed:" << error.what();
    m_checkFailed = true;
    quitIfConnected();
    startCountdown();
    m_status.ShowStatus(QString::fromLatin1(StepFailedText), StatusPanel::Progress);
}

bool MailCycle::quitIfConnected()
{
    // Whatever happens below, this connection is over, and the lease with it once QUIT is done.
    const std::optional<Connection> connection = std::exchange(m_connection, std::nullopt);
    const auto leaseEnds = qScopeGuard([this] { m_lease.release(); });
    if (!m_pop.isConnected())
        return true;
    if (connection && connection->markedAny) {
        try {
            m_makeStoredRowsDurable();
        } catch (const std::exception &error) {
            const auto *dbError = dynamic_cast<const DbError *>(&error);
            const char *what = "the stored messages are not durable; the connection ends without QUIT, so that the "
                               "server keeps them:";
            // A full disk has been reported by the capture already, once.
            if (dbError && dbError->isDiskFull())
                qCInfo(lcMail) << what << error.what();
            else
                qCWarning(lcMail) << what << error.what();
            m_pop.abortConnection();
            return false;
        }
    }
    try {
        m_pop.disconnectFromServer();
    } catch (const Pop3Error &error) {
        // The connection is closed all the same. Whether the server removed the marked mails is
        // not known: their ids stay remembered until the server no longer lists them.
        qCInfo(lcMail) << "QUIT failed:" << error.what();
        return false;
    }
    if (connection && !connection->markedUids.isEmpty()) {
        try {
            m_ledger.forget(m_account, connection->markedUids);
        } catch (const std::exception &error) {
            // Harmless: they are forgotten once the server no longer lists them.
            qCInfo(lcMail) << "the ids of the removed mails are kept for now:" << error.what();
        }
    }
    return true;
}

void MailCycle::startCountdown()
{
    qint64 waitMs = DayCount::toMilliseconds(m_options.CheckInterval);
    if (std::exchange(m_checkFailed, false)) {
        // A check that failed is tried again soon, then less and less often, up to the interval.
        const std::size_t retry = m_failedChecksInARow++;
        if (retry < std::size(RetryDelaysMs))
            waitMs = std::min(waitMs, RetryDelaysMs[retry]);
        qCInfo(lcMail) << "the mail check is tried again in" << waitMs / 1000 << "s";
    } else {
        m_failedChecksInARow = 0;
    }
    m_nextCheckTime = m_clock.now().addMSecs(waitMs);
    m_mailState = State::Countdown;
    // The connection is over; the hourglass of a failed retrieval must not last the countdown.
    m_status.SetBusyCursor(false);
}

QString MailCycle::uidOf(int number) const
{
    if (!m_connection || !m_connection->uids)
        return {};
    return m_connection->uids->value(number);
}
