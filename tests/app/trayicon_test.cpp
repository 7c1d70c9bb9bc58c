/*
 * Checks the tray icon's menu and how it hides and restores a window. Whether a tray exists is
 * answered by a function passed in, so both outcomes can be tested on any desktop. State changes
 * take effect through the event loop, so settle() runs before the window is looked at.
 */
#include "app/trayicon.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

bool withTray()
{
    return true;
}
bool withoutTray()
{
    return false;
}

// A window that counts its show steps, as the main window runs one on every show.
class CountingWindow final : public QWidget {
public:
    int shows = 0;

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        // Spontaneous events come from the window system, not from a show call in the program, and
        // are not counted.
        if (!event->spontaneous())
            ++shows;
    }
};

void settle()
{
    // Handling one event can post another, so a single pass might stop halfway.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(TrayIcon, HasItsTooltipImageAndTwoEntryMenu)
{
    QWidget window;
    // Declared after the window it refers to, so it is destroyed first.
    TrayIcon tray(window, withTray);
    EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Varnex eMail App"));
    EXPECT_FALSE(tray.icon().icon().isNull());
    ASSERT_NE(tray.icon().contextMenu(), nullptr);
    QStringList entries;
    for (const QAction *action : tray.icon().contextMenu()->actions())
        entries << action->text();
    EXPECT_EQ(entries, QStringList({"&Close", "&Restore"}));
}

// Without a tray a hidden window could not be brought back, so there it stays visible and merely
// minimised.
TEST(TrayIcon, MinimisingHidesToTheTrayOnlyWhereThereIsOne)
{
    const struct {
        const char *name;
        TrayIcon::TrayCheck tray;
        bool visibleAfter;
        bool minimisedAfter;
    } cases[] = {
        {"with a tray", withTray, false, false},
        {"without a tray", withoutTray, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CountingWindow window;
        TrayIcon tray(window, c.tray);
        window.show();
        window.setWindowState(Qt::WindowMinimized);
        settle();
        EXPECT_EQ(window.isVisible(), c.visibleAfter);
        EXPECT_EQ(window.isMinimized(), c.minimisedAfter);
    }
}

TEST(TrayIcon, DoubleClickAndRestoreShowTheWindowAgainButASingleClickDoesNot)
{
    const struct {
        const char *name;
        std::function<void(TrayIcon &)> act;
        bool restores;
    } cases[] = {
        {"double click", [](TrayIcon &tray) { Q_EMIT tray.icon().activated(QSystemTrayIcon::DoubleClick); }, true},
        {"&Restore", [](TrayIcon &tray) { tray.restoreAction()->trigger(); }, true},
        {"single click", [](TrayIcon &tray) { Q_EMIT tray.icon().activated(QSystemTrayIcon::Trigger); }, false},
        {"middle click", [](TrayIcon &tray) { Q_EMIT tray.icon().activated(QSystemTrayIcon::MiddleClick); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CountingWindow window;
        TrayIcon tray(window, withTray);
        window.show();
        window.setWindowState(Qt::WindowMinimized);
        settle();
        // Without this a window that had not been hidden would pass as restored.
        ASSERT_FALSE(window.isVisible());
        c.act(tray);
        settle();
        EXPECT_EQ(window.isVisible(), c.restores);
        // The first show() counts one and a restore adds the second.
        EXPECT_EQ(window.shows, c.restores ? 2 : 1) << "the show step runs again on a restore";
        // This holds for the clicks that restore nothing too: hiding to the tray already clears
        // the minimised state.
        EXPECT_FALSE(window.isMinimized());
    }
}

}  // namespace
