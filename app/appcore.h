#pragma once

#include "alarms/alarmparser.h"
#include "alarms/processingcycle.h"
#include "app/messagelistmodel.h"
#include "app/runmetrics.h"
#include "mail/mailcycle.h"
#include "mail/messagecapture.h"
#include "mail/pop3client.h"
#include "mail/uniqueref.h"
#include "store/customerlookup.h"
#include "store/datamodule.h"
#include "store/mailboxlease.h"
#include "store/options.h"
#include "store/uidledger.h"
#include "store/services.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

// The intervals of AppCore's timers. Fixed in the program; a test may make the countdown quicker.
struct AppTimerIntervals {
    int clockMs = 1000;
    int startupMs = 1000;
    int processerMs = 150;
    int mainHandlerMs = 1000;
};

// The program without its window: start-up, the four timers that drive all work, the close step
// and the message list query. The main window and the headless runner each drive one.
class AppCore : public QObject {
    Q_OBJECT

public:
    using TimerIntervals = AppTimerIntervals;

    static constexpr auto ApplicationTitle = "VARNEX EMAIL TOOL";
    static constexpr auto Version = "R2016.02-1";
    static constexpr double DefaultCheckInterval = 0.003472;  // days: just under five minutes
    static constexpr int StartupTicks = 21;
    static constexpr auto ListFailedText =
        "Failed to load Alarm Data.\rIf the problem continues, contact your software administrator.";

    AppCore(QString configDir, StatusSink &status, Notifier &notifier, const Clock &clock,
            TimerIntervals intervals = {}, QObject *parent = nullptr);

    // Start-up, in the order the entry sequence runs them: the account flags cleared, the
    // database connected, then the start step (run again on every show of the window).
    void prepare();
    // Connects to the database; on failure its one box has been shown and terminationRequested
    // is emitted. Returns whether the program can run.
    bool createDataModule();
    // Sets the check interval, starts the clock and the countdown (unless it has finished) and
    // loads the message list.
    void start();

    // The close step, the one way the program ends its run: the cycle timers stop at once; once
    // no mail step runs (the close may be asked for from inside a step's POP3 wait, or a box of
    // one), the POP3 connection ends with QUIT and closed() is emitted. Until then it asks again
    // every CloseRetryMs. A POP3 call still waiting CloseDeadlineMs after the first request is cut
    // off, so that the connection ends without QUIT and the program within a service manager's
    // stop time-out. Returns whether the close is done; asking again changes nothing.
    bool requestClose();
    bool isClosed() const { return m_closed; }
    static constexpr int CloseRetryMs = 50;
    static constexpr int CloseDeadlineMs = 30'000;

    void Timer_ClockTimer();
    void Timer_StartupTimer();
    void Timer_MainHandlerTimer();
    void Timer_ProcesserTimer();
    // The POP3 client's connection indicator in panel 1.
    void POPConnected();
    void POPDisconnected();

    void InitAppSettings();
    void RefreshMessageList();

    // The headless runner has no list to show.
    void setMessageListEnabled(bool enabled) { m_messageListEnabled = enabled; }

    const Options_Record &AppOptions() const { return m_appOptions; }
    // The Account Settings dialog saves into them.
    Options_Record &AppOptions() { return m_appOptions; }

    const QTimer &Timer_Clock() const { return m_timerClock; }
    const QTimer &Timer_Startup() const { return m_timerStartup; }
    const QTimer &Timer_Processer() const { return m_timerProcesser; }
    const QTimer &Timer_MainHandler() const { return m_timerMainHandler; }
    static constexpr int ConnectionCheckIntervalMs = 30000;

    MessageListModel &messageList() { return m_messageList; }
    const RunMetrics &metrics() const { return m_metrics; }
    DataModule *dataModule() const { return m_dataModule.get(); }
    bool connected() const { return m_connected; }
    ProcessingCycle *processingCycle() const { return m_processingCycle.get(); }
    const MailCycle *mailCycle() const { return m_mailCycle.get(); }
    Pop3Client &pop3Client() { return m_pop; }
    // True while a step of the mail cycle runs: it may be waiting on the POP3 server.
    bool mailStepRunning() const { return m_mailCycle && m_mailCycle->MailBusy(); }

Q_SIGNALS:
    // The program is to end with this exit code once the event loop runs.
    void terminationRequested(int exitCode);
    // The close step is done: the cycles are stopped and the POP3 connection has ended.
    void closed();
    // A tick of the processing cycle moved it on: alarm rows may have been stored.
    void processingMovedOn();
    // The countdown is over and the cycles run.
    void cyclesStarted();
    // A mailbox check ended, with the connection; metrics() holds its outcome.
    void checkEnded();

private:
    // Runs an event or timer handler; a failure that escapes it is shown in an error box.
    template <typename Handler> void runHandler(Handler &&handler);
    // The cycles and what they share, made once the database is connected.
    void createCycles();
    // The close step proper, once no mail step runs: every timer of the cycles off, the POP3
    // connection ended.
    void closeNow();

    QString m_configDir;
    StatusSink &m_status;
    Notifier &m_notifier;
    const Clock &m_clock;
    std::unique_ptr<DataModule> m_dataModule;
    bool m_connected = false;
    bool m_messageListEnabled = true;
    bool m_showingFailure = false;
    Options_Record m_appOptions;
    int m_startupCountdown = StartupTicks;

    QTimer m_timerClock;
    QTimer m_timerStartup;
    QTimer m_timerProcesser;
    QTimer m_timerMainHandler;
    // Reconnects a lost database server connection between the cycles' steps.
    QTimer m_timerConnectionCheck;

    std::optional<QDeadlineTimer> m_closeDeadline;  // from the first close request
    QTimer m_closeRetry;
    bool m_closed = false;
    bool m_closing = false;  // while closeNow() runs
    MessageListModel m_messageList;
    RunMetrics m_metrics{m_clock.now()};

    // Declared after the data module, so they release their handles of its connection first.
    UniqueRefGenerator m_keys{m_clock};
    std::unique_ptr<CustomerLookup> m_customers;
    std::unique_ptr<UidLedger> m_uidLedger;
    std::unique_ptr<AlarmParser> m_alarmParser;
    std::unique_ptr<ProcessingCycle> m_processingCycle;
    Pop3Client m_pop;
    std::unique_ptr<MailboxLease> m_mailboxLease;
    std::unique_ptr<MessageCapture> m_capture;
    std::unique_ptr<MailCycle> m_mailCycle;
};
