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

// The program without its window: start-up, the four timers that drive all work, the close step
// and the message list query. The main window and the headless runner each drive one.
class AppCore : public QObject {
    Q_OBJECT

public:
    static constexpr auto ApplicationTitle = "VARNEX EMAIL TOOL";
    static constexpr auto Version = "R2016.02-1";
    static constexpr double DefaultCheckInterval = 0.003472;  // days: just under five minutes
    static constexpr int StartupTicks = 21;
    static constexpr auto ListFailedText =
        "Failed to load Alarm Data.\rIf the problem continues, contact your software administrator.";

    AppCore(QString configDir, StatusSink &status, Notifier &notifier, const Clock &clock, QObject *parent = nullptr);

    // Start-up, in the order the entry sequence runs them.
    void FormCreate();
    // Connects to the database; on failure its one box has been shown and terminationRequested
    // is emitted. Returns whether the program can run.
    bool createDataModule();
    void FormShow();
    // The close step: cycle timers off, the POP3 connection ended.
    void FormClose();
    // The close step once no mail step waits on the POP3 server, so that the connection can end
    // with QUIT. While one waits (the close was asked for from inside that wait), only the cycle
    // timers are stopped and the result is false: the caller asks again a little later. A step
    // still waiting CloseDeadlineMs after the first request is cut off, without QUIT, so that the
    // program always ends within a service manager's stop time-out.
    bool FormCloseWhenIdle();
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

    Options_Record AppOptions;
    int StartupCountdown = StartupTicks;

    QTimer Timer_Clock;
    QTimer Timer_Startup;
    QTimer Timer_Processer;
    QTimer Timer_MainHandler;
    // Reconnects a lost database server connection between the cycles' steps.
    QTimer Timer_ConnectionCheck;
    static constexpr int ConnectionCheckIntervalMs = 30000;

    MessageListModel &messageList() { return m_messageList; }
    const RunMetrics &metrics() const { return m_metrics; }
    DataModule *dataModule() const { return m_dataModule.get(); }
    bool connected() const { return m_connected; }
    ProcessingCycle *processingCycle() const { return m_processingCycle.get(); }
    const MailCycle *mailCycle() const { return m_mailCycle.get(); }
    Pop3Client &pop3Client() { return POP; }
    // True while a step of the mail cycle waits on the POP3 server.
    bool mailStepRunning() const { return m_mailCycle && m_mailCycle->MailBusy(); }

Q_SIGNALS:
    // The program is to end with this exit code once the event loop runs.
    void terminationRequested(int exitCode);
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

    QString m_configDir;
    StatusSink &m_status;
    Notifier &m_notifier;
    const Clock &m_clock;
    std::unique_ptr<DataModule> m_dataModule;
    bool m_connected = false;
    bool m_messageListEnabled = true;
    bool m_showingFailure = false;
    std::optional<QDeadlineTimer> m_closeDeadline;  // from the first close request
    MessageListModel m_messageList;
    RunMetrics m_metrics{m_clock.now()};

    // Declared after the data module, so they release their handles of its connection first.
    UniqueRefGenerator m_keys{m_clock};
    std::unique_ptr<CustomerLookup> m_customers;
    std::unique_ptr<UidLedger> m_uidLedger;
    std::unique_ptr<AlarmParser> m_alarmParser;
    std::unique_ptr<ProcessingCycle> m_processingCycle;
    Pop3Client POP;
    std::unique_ptr<MailboxLease> m_mailboxLease;
    std::unique_ptr<MessageCapture> m_capture;
    std::unique_ptr<MailCycle> m_mailCycle;
};
