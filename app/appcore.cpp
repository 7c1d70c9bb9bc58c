/*
 * Drives the program from timers on one event loop. After a countdown, one timer steps the mail
 * cycle and another the processing cycle. createDataModule() has to come before start(): the
 * cycles are built on its database handles, and start() loads the message list only if it
 * connected. Exceptions from the cycle ticks and the POP3 signals end in runHandler(), which shows
 * them in a box. requestClose() stops the cycle timers at once, but touches the POP3 connection
 * only when no mail step is running, and tries again by timer until then.
 */
#include "app/appcore.h"

#include "app/logging.h"
#include "store/datetexts.h"
#include "store/sqlsupport.h"
#include "store/textutil.h"

#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>

namespace {
constexpr int StartupFailedExitCode = 1;
}  // namespace

// Connects the timers but starts none, so no handler runs before createDataModule() or start() has
// set up what it needs.
AppCore::AppCore(QString configDir, StatusSink &status, Notifier &notifier, const Clock &clock,
                 TimerIntervals intervals, QObject *parent)
    : QObject(parent), m_configDir(std::move(configDir)), m_status(status), m_notifier(notifier), m_clock(clock)
{
    const std::pair<QTimer *, int> timers[] = {{&m_timerClock, intervals.clockMs},
                                               {&m_timerStartup, intervals.startupMs},
                                               {&m_timerProcesser, intervals.processerMs},
                                               {&m_timerMainHandler, intervals.mainHandlerMs}};
    for (auto [timer, interval] : timers) {
        timer->setInterval(interval);
        timer->setTimerType(Qt::CoarseTimer);
    }
    connect(&m_timerClock, &QTimer::timeout, this, [this] { Timer_ClockTimer(); });
    connect(&m_timerStartup, &QTimer::timeout, this, [this] { runHandler([this] { Timer_StartupTimer(); }); });
    connect(&m_timerProcesser, &QTimer::timeout, this, [this] { runHandler([this] { Timer_ProcesserTimer(); }); });
    connect(&m_timerMainHandler, &QTimer::timeout, this, [this] { runHandler([this] { Timer_MainHandlerTimer(); }); });
    m_timerConnectionCheck.setInterval(ConnectionCheckIntervalMs);
    // m_dataModule needs no null test here: createDataModule() starts this timer only after making
    // the module.
    connect(&m_timerConnectionCheck, &QTimer::timeout, this, [this] { m_dataModule->reconnectIfLost(); });
    m_closeRetry.setSingleShot(true);
    m_closeRetry.setInterval(CloseRetryMs);
    connect(&m_closeRetry, &QTimer::timeout, this, [this] { requestClose(); });
    connect(&m_pop, &Pop3Client::connected, this, [this] { runHandler([this] { POPConnected(); }); });
    connect(&m_pop, &Pop3Client::disconnected, this, [this] { runHandler([this] { POPDisconnected(); }); });
}

// Qt does not support exceptions thrown through its event loop, so each slot that may fail is
// wrapped in this.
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
        // The guard clears the flag even if showing the box throws; otherwise every later failure
        // would only be logged.
        const auto boxClosed = qScopeGuard([this] { m_showingFailure = false; });
        m_notifier.showMessageBox(MessageBoxKind::Error, QString::fromLatin1(ApplicationTitle), text);
    }
}

void AppCore::prepare()
{
    m_appOptions.PopValid = false;
    m_appOptions.SmtpValid = false;
}

// On failure the data module stays but the cycles remain null, which the tick handlers test for.
bool AppCore::createDataModule()
{
    m_dataModule = std::make_unique<DataModule>(m_configDir, m_appOptions, m_notifier);
    m_connected = m_dataModule->DataModuleCreate();
    if (!m_connected) {
        Q_EMIT terminationRequested(StartupFailedExitCode);
        return false;
    }
    createCycles();
    // An embedded database cannot lose its connection.
    if (Sql::isPostgres(m_dataModule->database()))
        m_timerConnectionCheck.start();
    return true;
}

// The order follows the dependencies: the lookup goes into the parser, the parser into the
// processing cycle, and the ledger into both the capture and the mail cycle.
void AppCore::createCycles()
{
    const QSqlDatabase db = m_dataModule->database();
    const QSqlDatabase alarmsDb = m_dataModule->alarmsDatabase();
    m_customers = std::make_unique<CustomerLookup>(alarmsDb);
    m_alarmParser = std::make_unique<AlarmParser>(alarmsDb, *m_customers, m_keys);
    m_processingCycle = std::make_unique<ProcessingCycle>(alarmsDb, *m_alarmParser, m_status, m_clock);
    m_uidLedger = std::make_unique<UidLedger>(db);
    m_capture = std::make_unique<MessageCapture>(db, m_status, m_clock, m_keys, *m_uidLedger);
    m_pop.setSecurity(m_dataModule->installation().pop3);
    m_pop.setMaxMessageBytes(m_dataModule->installation().pop3MaxMessageBytes);
    m_mailboxLease = std::make_unique<MailboxLease>(db);
    m_mailCycle = std::make_unique<MailCycle>(
        m_pop,
        [this](const QByteArray &raw, const ServerMailId &id) {
            // Every outcome is counted once: true as a stored mail, false or a DbError as a
            // database error. The DbError then goes on to the mail cycle.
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
        *m_uidLedger, *m_mailboxLease, m_status, m_clock, m_appOptions);
    m_mailCycle->setPop3FailureObserver([this](const Pop3Error &error) { m_metrics.pop3Failed(error.kind()); });
}

void AppCore::InitAppSettings()
{
    // The value is in days: 0.003472 × 86,400 s is about 299.98 s. As start() calls this, each new
    // start sets the default again.
    m_appOptions.CheckInterval = DefaultCheckInterval;
}

void AppCore::start()
{
    InitAppSettings();
    m_timerClock.start();
    // start() may run again after the countdown has ended. Restarting the timer then would take
    // the count from 0 to -1, and the test for 0 that stops it would not be met.
    if (m_startupCountdown > 0)
        m_timerStartup.start();
    // Without a database there is nothing to list; the program is about to end.
    if (m_connected && m_messageListEnabled)
        RefreshMessageList();
}

void AppCore::Timer_StartupTimer()
{
    // Counts down before showing: with 21 ticks the first shows 20, and the twenty-first shows 0
    // and starts the cycles, about 21 s after the start at the default interval.
    --m_startupCountdown;
    m_status.ShowStatus(QStringLiteral("Start in: ") + QString::number(m_startupCountdown), StatusPanel::Progress);
    if (m_startupCountdown == 0) {
        m_timerStartup.stop();
        m_timerProcesser.start();
        m_timerMainHandler.start();
        Q_EMIT cyclesStarted();
    }
}

void AppCore::Timer_ClockTimer()
{
    try {
        m_status.SetPanelText(DateTexts::clock(m_clock.now()), StatusPanel::Clock);
    } catch (const std::exception &) {
        // The clock keeps its previous text.
    }
}

void AppCore::Timer_MainHandlerTimer()
{
    // start() begins the countdown even without a database, so a tick can come when no cycle was
    // made.
    if (!m_mailCycle)
        return;
    // A check has ended when a step enters Countdown from another state; ticks that begin in
    // Countdown do not count as an end. If the step throws, neither the metrics nor the signal
    // follow.
    const MailCycle::State before = m_mailCycle->MailState();
    m_mailCycle->Timer_MainHandlerTimer();
    if (before != MailCycle::State::Countdown && m_mailCycle->MailState() == MailCycle::State::Countdown) {
        m_metrics.checkEnded(m_mailCycle->FailedChecksInARow() == 0, m_clock.now());
        Q_EMIT checkEnded();
    }
}

void AppCore::POPConnected()
{
    m_status.ShowStatus(QStringLiteral("online"), StatusPanel::Connection);
    // The reason of an earlier failed check is past.
    m_status.SetPanelToolTip(QString(), StatusPanel::Progress);
}

void AppCore::POPDisconnected()
{
    m_status.ShowStatus(QStringLiteral("offline"), StatusPanel::Connection);
}

void AppCore::Timer_ProcesserTimer()
{
    if (!m_processingCycle)
        return;
    const ProcessingCycle::State before = m_processingCycle->ProcessState();
    m_processingCycle->Timer_ProcesserTimer();
    // Handed over after every completed tick, while processingMovedOn() is emitted only when the
    // state has changed.
    m_metrics.setProcessing(m_processingCycle->StoredAlarmRows(), m_alarmParser->skippedLines(),
                            m_processingCycle->WaitingCount(), m_processingCycle->DatabaseErrors(),
                            m_processingCycle->DatabaseFailing());
    if (m_processingCycle->ProcessState() != before)
        Q_EMIT processingMovedOn();
}

bool AppCore::requestClose()
{
    if (m_closed)
        return true;
    // Stopped before anything else, so that no new step begins while a running one is waited for.
    m_timerMainHandler.stop();
    m_timerProcesser.stop();
    // Not kept from other installations while the close waits for the mail step.
    if (m_processingCycle)
        m_processingCycle->abandonBody();
    // Set by the first request only; the retries every 50 ms would otherwise keep pushing the
    // deadline back.
    if (!m_closeDeadline)
        m_closeDeadline.emplace(CloseDeadlineMs);
    if (mailStepRunning()) {
        // A step can also be held up by something other than a POP3 call, such as an open box.
        // There is then nothing to abort, and the close keeps waiting past the deadline.
        if (m_closeDeadline->hasExpired() && m_pop.isBusy()) {
            qCWarning(lcApp) << "the POP3 server has not answered for" << CloseDeadlineMs / 1000
                             << "s since the close began; the connection ends without QUIT";
            // The waiting call fails, and its step ends as on any lost connection.
            m_pop.abortConnection();
        }
        // Single-shot, so each refused request arms the next one. That makes at most about 600
        // tries before the 30 s deadline.
        m_closeRetry.start();
        return false;
    }
    // QUIT waits for the server and serves the window meanwhile, where the close can be asked
    // for again: that request finds it under way.
    if (m_closing)
        return false;
    {
        m_closing = true;
        // If closeNow() throws, m_closing is cleared while m_closed stays false, so a later
        // request can try again.
        const auto closeDone = qScopeGuard([this] { m_closing = false; });
        closeNow();
    }
    // Set before the signal, so that a slot asking again gets true at once and closed() is not
    // emitted twice.
    m_closed = true;
    Q_EMIT closed();
    return true;
}

void AppCore::closeNow()
{
    // A retry may still be pending from an earlier refused request when another request gets
    // through first.
    m_closeRetry.stop();
    m_timerConnectionCheck.stop();
    if (m_mailCycle)
        m_mailCycle->closeConnection();
}

// Handles its own failures, because start() calls it outside runHandler() and the mail cycle calls
// it from within a step, which a failed list should not break off. The reason goes to the debug
// log and the box shows a fixed text.
void AppCore::RefreshMessageList()
{
    try {
        m_messageList.refresh(m_dataModule->database());
    } catch (const std::exception &failure) {
        qCDebug(lcApp) << "message list:" << failure.what();
        m_notifier.showMessageBox(MessageBoxKind::Warning, QStringLiteral("Warning"), QString::fromLatin1(ListFailedText));
    }
}
