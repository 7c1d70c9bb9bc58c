#include "app/appcore.h"

#include "app/logging.h"
#include "store/datetexts.h"
#include "store/sqlsupport.h"
#include "store/textutil.h"

#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>

namespace {
constexpr int ClockIntervalMs = 1000;
constexpr int StartupIntervalMs = 1000;
constexpr int ProcesserIntervalMs = 150;
constexpr int MainHandlerIntervalMs = 1000;
constexpr int StartupFailedExitCode = 1;
}  // namespace

AppCore::AppCore(QString configDir, StatusSink &status, Notifier &notifier, const Clock &clock, QObject *parent)
    : QObject(parent), m_configDir(std::move(configDir)), m_status(status), m_notifier(notifier), m_clock(clock)
{
    const std::pair<QTimer *, int> timers[] = {{&Timer_Clock, ClockIntervalMs},
                                               {&Timer_Startup, StartupIntervalMs},
                                               {&Timer_Processer, ProcesserIntervalMs},
                                               {&Timer_MainHandler, MainHandlerIntervalMs}};
    for (auto [timer, interval] : timers) {
        timer->setInterval(interval);
        timer->setTimerType(Qt::CoarseTimer);
    }
    connect(&Timer_Clock, &QTimer::timeout, this, [this] { Timer_ClockTimer(); });
    connect(&Timer_Startup, &QTimer::timeout, this, [this] { runHandler([this] { Timer_StartupTimer(); }); });
    connect(&Timer_Processer, &QTimer::timeout, this, [this] { runHandler([this] { Timer_ProcesserTimer(); }); });
    connect(&Timer_MainHandler, &QTimer::timeout, this, [this] { runHandler([this] { Timer_MainHandlerTimer(); }); });
    Timer_ConnectionCheck.setInterval(ConnectionCheckIntervalMs);
    connect(&Timer_ConnectionCheck, &QTimer::timeout, this, [this] { m_dataModule->reconnectIfLost(); });
    connect(&POP, &Pop3Client::connected, this, [this] { runHandler([this] { POPConnected(); }); });
    connect(&POP, &Pop3Client::disconnected, this, [this] { runHandler([this] { POPDisconnected(); }); });
}

template <typename Handler> void AppCore::runHandler(Handler &&handler)
{
    try {
        handler();
    } catch (const std::exception &failure) {
        const QString text = Text::asSentence(QString::fromUtf8(failure.what()));
        qCWarning(lcApp) << "unhandled failure:" << text;
        // The timers go on while the box waits for OK; a failure that repeats meanwhile is only logged.
        if (m_showingFailure)
            return;
        m_showingFailure = true;
        const auto boxClosed = qScopeGuard([this] { m_showingFailure = false; });
        m_notifier.showMessageBox(MessageBoxKind::Error, QString::fromLatin1(ApplicationTitle), text);
    }
}

void AppCore::FormCreate()
{
    AppOptions.PopValid = false;
    AppOptions.SmtpValid = false;
}

bool AppCore::createDataModule()
{
    m_dataModule = std::make_unique<DataModule>(m_configDir, AppOptions, m_notifier);
    m_connected = m_dataModule->DataModuleCreate();
    if (!m_connected) {
        Q_EMIT terminationRequested(StartupFailedExitCode);
        return false;
    }
    createCycles();
    // An embedded database cannot lose its connection.
    if (Sql::isPostgres(m_dataModule->database()))
        Timer_ConnectionCheck.start();
    return true;
}

void AppCore::createCycles()
{
    const QSqlDatabase db = m_dataModule->database();
    m_customers = std::make_unique<CustomerLookup>(db);
    m_alarmParser = std::make_unique<AlarmParser>(db, *m_customers, m_keys);
    m_processingCycle = std::make_unique<ProcessingCycle>(db, *m_alarmParser, m_status, m_clock);
    m_uidLedger = std::make_unique<UidLedger>(db);
    m_capture = std::make_unique<MessageCapture>(db, m_status, m_clock, m_keys, *m_uidLedger);
    POP.setSecurity(m_dataModule->installation().pop3);
    POP.setMaxMessageBytes(m_dataModule->installation().pop3MaxMessageBytes);
    m_mailboxLease = std::make_unique<MailboxLease>(db);
    m_mailCycle = std::make_unique<MailCycle>(
        POP,
        [this](const QByteArray &raw, const ServerMailId &id) {
            bool stored = false;
            try {
                stored = m_capture->DecodeMessage(raw, id);
            } catch (const DbError &) {
                m_metrics.databaseError();
                throw;
            }
            if (stored)
                m_metrics.mailStored(m_clock.now());
            else
                m_metrics.databaseError();
            return stored;
        },
        [this] {
            try {
                m_capture->makeStoredRowsDurable();
            } catch (const DbError &) {
                m_metrics.databaseError();
                throw;
            }
        },
        [this] {
            if (m_messageListEnabled)
                RefreshMessageList();
        },
        *m_uidLedger, *m_mailboxLease, m_status, m_clock, AppOptions);
    m_mailCycle->setPop3FailureObserver([this](const Pop3Error &error) { m_metrics.pop3Failed(error.kind()); });
}

void AppCore::InitAppSettings()
{
    AppOptions.CheckInterval = DefaultCheckInterval;
}

void AppCore::FormShow()
{
    InitAppSettings();
    Timer_Clock.start();
    if (StartupCountdown > 0)
        Timer_Startup.start();
    // Without a database there is nothing to list; the program is about to end.
    if (m_connected && m_messageListEnabled)
        RefreshMessageList();
}

void AppCore::Timer_StartupTimer()
{
    --StartupCountdown;
    m_status.ShowStatus(QStringLiteral("Start in: ") + QString::number(StartupCountdown), 0);
    if (StartupCountdown == 0) {
        Timer_Startup.stop();
        Timer_Processer.start();
        Timer_MainHandler.start();
        Q_EMIT cyclesStarted();
    }
}

void AppCore::Timer_ClockTimer()
{
    try {
        m_status.SetPanelText(DateTexts::clock(m_clock.now()), 7);
    } catch (const std::exception &) {
        // The clock keeps its previous text.
    }
}

void AppCore::Timer_MainHandlerTimer()
{
    if (!m_mailCycle)
        return;
    const MailCycle::State before = m_mailCycle->MailState();
    m_mailCycle->Timer_MainHandlerTimer();
    if (before != MailCycle::State::Countdown && m_mailCycle->MailState() == MailCycle::State::Countdown) {
        m_metrics.checkEnded(m_mailCycle->FailedChecksInARow() == 0, m_clock.now());
        Q_EMIT checkEnded();
    }
}

void AppCore::POPConnected()
{
    m_status.ShowStatus(QStringLiteral("online"), 1);
    // The reason of an earlier failed check is past.
    m_status.SetPanelToolTip(QString(), MailCycle::ProgressPanel);
}

void AppCore::POPDisconnected()
{
    m_status.ShowStatus(QStringLiteral("offline"), 1);
}

void AppCore::Timer_ProcesserTimer()
{
    if (!m_processingCycle)
        return;
    const ProcessingCycle::State before = m_processingCycle->ProcessState();
    m_processingCycle->Timer_ProcesserTimer();
    m_metrics.setProcessing(m_processingCycle->StoredAlarmRows(), m_alarmParser->skippedLines(),
                            m_processingCycle->WaitingCount(), m_processingCycle->DatabaseErrors(),
                            m_processingCycle->DatabaseFailing());
    if (m_processingCycle->ProcessState() != before)
        Q_EMIT processingMovedOn();
}

void AppCore::FormClose()
{
    Timer_MainHandler.stop();
    Timer_Processer.stop();
    Timer_ConnectionCheck.stop();
    if (m_mailCycle)
        m_mailCycle->closeConnection();
}

bool AppCore::FormCloseWhenIdle()
{
    Timer_MainHandler.stop();
    Timer_Processer.stop();
    if (!m_closeDeadline)
        m_closeDeadline.emplace(CloseDeadlineMs);
    if (mailStepRunning()) {
        if (!m_closeDeadline->hasExpired())
            return false;
        qCWarning(lcApp) << "the POP3 server has not answered for" << CloseDeadlineMs / 1000
                         << "s since the close began; the connection ends without QUIT";
    }
    FormClose();
    return true;
}

void AppCore::RefreshMessageList()
{
    try {
        m_messageList.refresh(m_dataModule->database());
    } catch (const std::exception &failure) {
        qCDebug(lcApp) << "message list:" << failure.what();
        m_notifier.showMessageBox(MessageBoxKind::Warning, QStringLiteral("Warning"), QString::fromLatin1(ListFailedText));
    }
}
