#pragma once

#include "app/appcore.h"
#include "app/loglines.h"
#include "app/logwindow.h"
#include "app/placementstore.h"
#include "app/runlog.h"
#include "app/statusbar.h"
#include "app/widgetnotifier.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

class AlarmView;
class MessageGrid;
class QTabWidget;
class TfrmOptions;
class TrayIcon;

// The main window: its creation, show and close steps, the menu bar, the status bar, the
// message list and the alarm view, the tray icon and the placement kept between runs. The
// program's work is done by the AppCore it owns; the handlers here only delegate. Status texts
// and message boxes also become lines of the run's log, as they do without a window.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr auto Caption = "Orlent Systems: Varnex ~ eMail App R2016.02-1";
    static constexpr QRect DesignedPlacement{153, 10, 879, 512};

    // Notifier and clock may be replaced by tests; by default message boxes and the system clock.
    // The placement is read from and written to the store's file.
    explicit TfrmMain(const QString &configDir, Notifier *notifier = nullptr, const Clock *clock = nullptr,
                      PlacementStore placement = PlacementStore());
    ~TfrmMain() override;

    void FormCreate();
    void FormShow();
    // The core's close step; false while a mail step runs: the window then closes once it is done.
    bool FormClose();
    void mnuFile_ExitClick();
    // Opens the Account Settings dialog modally and frees it afterwards.
    void mnuSettings_AccountsClick();
    void mnuView_LogClick();
    void mnuHelp_AboutClick();
    // Opens the detail of the message in that row of the message list.
    void showMessageDetail(int row);

    AppCore &core() { return *m_core; }
    StatusBar &statusBarPanels() { return *m_statusBar; }
    MessageGrid &messageGrid() { return *m_grid; }
    AlarmView &alarmView() { return *m_alarmView; }
    QTabWidget &views() { return *m_views; }
    TrayIcon &trayIcon() { return *m_trayIcon; }
    // The open Account Settings dialog, or nullptr.
    TfrmOptions *frmOptions() const { return m_frmOptions.get(); }
    LogWindow *logWindow() const { return m_logWindow; }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenus();

    WidgetNotifier m_widgetNotifier;
    SystemClock m_systemClock;
    const Clock &m_clock;
    RunLog m_runLog;
    LogNotifier m_logNotifier;
    TeeNotifier m_notifier;
    PlacementStore m_placement;
    StatusBar *m_statusBar;
    LogStatusSink m_logStatus;
    TeeStatus m_status;
    MessageGrid *m_grid;
    AlarmView *m_alarmView;
    QTabWidget *m_views;
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<TrayIcon> m_trayIcon;
    std::unique_ptr<TfrmOptions> m_frmOptions;
    QPointer<LogWindow> m_logWindow;
    bool m_closeWaits = false;  // a close event was refused until the core has closed
};
