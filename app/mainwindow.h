#pragma once

#include "app/appcore.h"
#include "app/placementstore.h"
#include "app/statusbar.h"
#include "app/widgetnotifier.h"

#include <QMainWindow>
#include <memory>

class MessageGrid;
class TfrmOptions;
class TrayIcon;

// The main window: its creation, show and close steps, the menu bar, the status bar, the
// message list, the tray icon and the placement kept between runs. The program's work is done
// by the AppCore it owns; the handlers here only delegate.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr auto Caption = "Orlent Systems: Varnex ~ eMail App R2016.02-1";

    // Notifier and clock may be replaced by tests; by default message boxes and the system clock.
    // The placement is read from and written to the store's file.
    explicit TfrmMain(const QString &configDir, Notifier *notifier = nullptr, const Clock *clock = nullptr,
                      PlacementStore placement = PlacementStore());
    ~TfrmMain() override;

    void FormCreate();
    void FormShow();
    // False while a mail step waits on the POP3 server; the window then closes a little later.
    bool FormClose();
    void mnuFile_ExitClick();
    // Opens the Account Settings dialog modally and frees it afterwards.
    void mnuSettings_AccountsClick();
    void mnuHelp_AboutClick();

    AppCore &core() { return *m_core; }
    StatusBar &statusBarPanels() { return *m_statusBar; }
    MessageGrid &messageGrid() { return *m_grid; }
    TrayIcon &trayIcon() { return *m_trayIcon; }
    // The open Account Settings dialog, or nullptr.
    TfrmOptions *frmOptions() const { return m_frmOptions.get(); }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenus();

    WidgetNotifier m_widgetNotifier;
    SystemClock m_systemClock;
    Notifier &m_notifier;
    PlacementStore m_placement;
    StatusBar *m_statusBar;
    MessageGrid *m_grid;
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<TrayIcon> m_trayIcon;
    std::unique_ptr<TfrmOptions> m_frmOptions;
};
