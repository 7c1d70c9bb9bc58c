#pragma once

#include "app/appcore.h"
#include "app/statusbar.h"
#include "app/widgetnotifier.h"

#include <QMainWindow>

class QTableView;

// The main window: its creation, show and close steps, the status bar and the message list.
// All work is done by the AppCore it owns; the handlers here only delegate.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr auto Caption = "Orlent Systems: Varnex ~ eMail App R2016.02-1";

    // Notifier and clock may be replaced by tests; by default message boxes and the system clock.
    explicit TfrmMain(const QString &configDir, Notifier *notifier = nullptr, const Clock *clock = nullptr);
    ~TfrmMain() override;

    void FormCreate();
    void FormShow();
    void FormClose();
    void mnuFile_ExitClick();

    AppCore &core() { return *m_core; }
    StatusBar &statusBarPanels() { return *m_statusBar; }
    QTableView &messageGrid() { return *m_grid; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    WidgetNotifier m_widgetNotifier;
    SystemClock m_systemClock;
    StatusBar *m_statusBar;
    QTableView *m_grid;
    std::unique_ptr<AppCore> m_core;
};
