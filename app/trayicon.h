#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QWidget;

// The notification-area icon of the main window. Minimising the window hides it here instead
// (where the desktop has a tray); a double click or "&Restore" brings it back, "&Close" ends the
// event loop at once, without the window's close step.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    static constexpr auto ToolTip = "Varnex eMail App";

    // Whether the desktop offers a tray now; asked at each minimise, as a panel may come or go.
    using TrayCheck = bool (*)();

    explicit TrayIcon(QWidget &window, TrayCheck trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable);
    ~TrayIcon() override;

    // Shows the window again (its show step runs when it was hidden), in front and active.
    void Restore();

    // The program's icon, also the window's.
    static QIcon image();

    QSystemTrayIcon &icon() { return m_icon; }
    QAction *closeAction() const { return m_close; }
    QAction *restoreAction() const { return m_restore; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hideToTray();

    QWidget &m_window;
    const TrayCheck m_trayAvailable;
    QMenu m_menu;
    QAction *m_close;
    QAction *m_restore;
    QSystemTrayIcon m_icon;
};
