#include "mail/mailcycle.h"

#include "mail/logging.h"
#include "mail/pop3failure.h"
#include "store/datetexts.h"
#include "store/daycount.h"

#include <QScopeGuard>

MailCycle::MailCycle(Pop3Client &pop, std::function<bool(const QByteArray &)> decodeMessage,
                     std::function<void()> makeStoredRowsDurable, std::function<void()> refreshMessageList,
                     StatusSink &status, const Clock &clock, const Options_Record &options)
    : m_pop(pop),
      m_decodeMessage(std::move(decodeMessage)),
      m_makeStoredRowsDurable(std::move(makeStoredRowsDurable)),
      m_refreshMessageList(std::move(refreshMessageList)),
      m_status(status),
      m_clock(clock),
      m_options(options)
{
}

void MailCycle::Timer_MainHandlerTimer()
{
    if (m_closed)
        return;
    // Shown before the busy test, so that the panel tells the state also while a step waits.
    m_status.ShowStatus(QStringLiteral("M = %1").arg(MailState), StatePanel);
    if (MailBusy)
        return;
    if (MailState == StateAssign) {
        assignAccount();
        return;
    }

    MailBusy = true;
    const auto notBusy = qScopeGuard([this] { MailBusy = false; });
    try {
        switch (MailState) {
        case StateConnectAndCount:
            connectAndCount();
            break;
        case StateRetrieve:
            retrieveAndCapture();
            break;
        case StateDelete:
            deleteOnServer();
            break;
        case StateEndConnection:
            endConnection();
            break;
        case StateCountdown:
            countdown();
            break;
        default:
            break;
        }
    } catch (const std::exception &error) {
        recoverFrom(error);
    }
}

void MailCycle::closeConnection()
{
    m_closed = true;
    m_status.SetBusyCursor(false);
    if (m_pop.isBusy()) {
        // A reply is on its way; QUIT cannot be sent before it, and the program must not wait.
        m_pop.abortConnection();
        return;
    }
    if (m_storedNotMarked && m_pop.isConnected()) {
        // Stored, but the step that marks it has not run: marked now, so it is not stored again.
        try {
            m_pop.deleteMessage(LastMsgNum);
            m_markedOnConnection = true;
        } catch (const Pop3Error &error) {
            qCInfo(lcMail) << "DELE at close failed:" << error.what();
        }
    }
    quitIfConnected();
}

void MailCycle::assignAccount()
{
    if (!m_options.PopValid) {
        m_status.ShowStatus(QString::fromLatin1(NoAccountText), ProgressPanel);
        return;
    }
    m_status.ShowStatus(QString::fromLatin1(AssigningText), ProgressPanel);
    m_pop.setHost(m_options.PopServer);
    m_pop.setPort(quint16(m_options.PopPort & 0xFFFF));
    m_pop.setUserName(m_options.PopAccount);
    m_pop.setPassword(m_options.PopPassword);
    MailState = StateConnectAndCount;
}

void MailCycle::connectAndCount()
{
    m_status.SetBusyCursor(true);
    try {
        m_status.ShowStatus(QString::fromLatin1(ConnectingText), ProgressPanel);
        if (!m_pop.isConnected()) {
            // Message numbers count anew on every connection.
            LastMsgNum = 0;
            m_firstCount = -1;
            m_markedOnConnection = false;
            m_pop.connectToServer();
        }
        MsgCount = m_pop.messageCount();
        if (m_firstCount < 0)
            m_firstCount = MsgCount;
        m_status.ShowStatus(QString::fromLatin1(CountText) + QString::number(MsgCount), ProgressPanel);
    } catch (const Pop3Error &error) {
        // Said in the progress panel, unless the program is closing; the count of the last
        // successful check decides where the cycle goes on.
        if (!m_closed)
            Pop3Failure::report(error, m_pop, m_status, ProgressPanel);
    }
    if (m_closed)
        return;
    m_status.ShowStatus(QString::number(MsgCount), CountPanel);
    if (MsgCount <= 0) {
        m_status.ShowStatus(QString::fromLatin1(NoMessagesText), ConnectionPanel);
        MailState = StateEndConnection;
    } else if (m_firstCount >= 0 && LastMsgNum >= m_firstCount) {
        // Every message this connection offered has been asked for; those left could not be
        // stored. QUIT lets the deletions so far take effect.
        MailState = StateEndConnection;
    } else {
        MailState = StateRetrieve;
    }
    m_status.SetBusyCursor(false);
}

void MailCycle::retrieveAndCapture()
{
    // The hourglass stays on until the next count, or until the connection ends.
    m_status.SetBusyCursor(true);
    m_status.ShowStatus(QString::fromLatin1(RetrievingText), ProgressPanel);
    QByteArray raw;
    bool retrieved = false;
    try {
        ++LastMsgNum;
        retrieved = m_pop.retrieve(LastMsgNum, raw);
        if (!retrieved)
            qCInfo(lcMail) << "message" << LastMsgNum << "refused by the server";
    } catch (const Pop3Error &error) {
        qCInfo(lcMail) << "message" << LastMsgNum << "not retrieved:" << error.what();
    }
    if (m_closed)
        return;
    if (retrieved && m_decodeMessage(raw)) {
        m_storedNotMarked = true;
        MailState = StateDelete;
        return;
    }
    if (retrieved) {
        // The message stays on the server and is tried again on the next connection; the ones
        // behind it are not held up.
        qCWarning(lcMail) << "message" << LastMsgNum << "not stored; it stays on the server";
        MailState = StateConnectAndCount;
        return;
    }
    // The server would not give the message: end the connection so the deletions so far take effect.
    MailState = StateEndConnection;
}

void MailCycle::deleteOnServer()
{
    m_status.ShowStatus(QString::fromLatin1(DeletingText), ProgressPanel);
    m_pop.deleteMessage(LastMsgNum);
    m_storedNotMarked = false;
    m_markedOnConnection = true;
    m_refreshMessageList();
    if (m_closed)  // the refresh's warning box runs a loop of its own, in which the window can close
        return;
    MailState = StateConnectAndCount;
}

void MailCycle::endConnection()
{
    const bool quitDone = quitIfConnected();
    if (m_closed)
        return;
    if (!quitDone)
        m_status.ShowStatus(QString::fromLatin1(DisconnectFailedText), ProgressPanel);
    startCountdown();
}

void MailCycle::countdown()
{
    m_status.ShowStatus(QString::fromLatin1(CountdownText), ProgressPanel);
    const QDateTime now = m_clock.now();
    if (now > NextCheckTime)
        MailState = StateConnectAndCount;
    else
        m_status.ShowStatus(DateTexts::remainingTime(now.msecsTo(NextCheckTime)), RemainingPanel);
}

// An error that no step catches (DELE on a lost connection, a message table that cannot be
// reached): end the connection and try again after a countdown, instead of stopping the cycle.
void MailCycle::recoverFrom(const std::exception &error)
{
    qCWarning(lcMail) << "mail cycle step of state" << MailState << "failed:" << error.what();
    if (m_closed)
        return;
    quitIfConnected();
    if (m_closed)
        return;
    startCountdown();
    m_status.ShowStatus(QString::fromLatin1(StepFailedText), ProgressPanel);
}

bool MailCycle::quitIfConnected()
{
    if (!m_pop.isConnected())
        return true;
    if (m_markedOnConnection) {
        try {
            m_makeStoredRowsDurable();
        } catch (const std::exception &error) {
            qCWarning(lcMail) << "the stored messages are not on the disk; the connection ends without QUIT,"
                              << "so that the server keeps them:" << error.what();
            m_pop.abortConnection();
            return false;
        }
    }
    try {
        m_pop.disconnectFromServer();
        return true;
    } catch (const Pop3Error &error) {
        qCInfo(lcMail) << "QUIT failed:" << error.what();  // the connection is closed all the same
        return false;
    }
}

void MailCycle::startCountdown()
{
    NextCheckTime = m_clock.now().addMSecs(DayCount::toMilliseconds(m_options.CheckInterval));
    MailState = StateCountdown;
    // The connection is over; the hourglass of a failed retrieval must not last the countdown.
    m_status.SetBusyCursor(false);
}
