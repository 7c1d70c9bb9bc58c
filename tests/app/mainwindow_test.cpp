#include "app/mainwindow.h"

#include "app/messagegrid.h"
#include "app/trayicon.h"
#include "store/options_form.h"

#include "configfolder.h"
#include "fakepop3server.h"
#include "recorders.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr auto MessageTable = "eMailMsg_Table";

class MainWindowTest : public ::testing::TestWithParam<TestDriver> {
protected:
    void SetUp() override
    {
        // w_main.ini is kept in the current directory.
        previousDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());
        database = TestDatabase::create(GetParam(), QStringLiteral("Corvanta"));
        if (!database)
            GTEST_SKIP() << "no PostgreSQL server for the tests";
        config.pointAt(*database);
    }
    void TearDown() override
    {
        window.reset();
        QDir::setCurrent(previousDir);
    }

    // Starts the way the entry sequence does: window, database, show.
    TfrmMain &start()
    {
        window = std::make_unique<TfrmMain>(config.dir(), &notifier, &clock);
        EXPECT_TRUE(window->core().createDataModule());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    void insertMessage(const QString &subject)
    {
        database->insert(QLatin1String(MessageTable),
                         {{"MsgBcc", subject + "-key"}, {"Msg_Stage", 9}, {"Msg_Subject", subject},
                          {"Msg_From", "PBX <pbx@northwind.example>"}, {"Msg_Priority", 3},
                          {"Msg_DateStr", "Tue, 09 February 2016 15:04:05"}, {"Msg_Body", "body"}});
    }
    // The subject shown in the grid's top visible row.
    static QString topSubject(MessageGrid &grid)
    {
        const QModelIndex top = grid.indexAt(QPoint(1, 1));
        return top.siblingAtColumn(MessageListModel::Subject).data().toString();
    }
    static QStringList cells(const QAbstractItemModel &model)
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row) {
            for (int column = 0; column < model.columnCount(); ++column)
                texts << model.index(row, column).data().toString();
        }
        return texts;
    }
    QAction *menuEntry(const QString &menu, const QString &entry)
    {
        for (QAction *bar : window->menuBar()->actions()) {
            if (bar->text() != menu || !bar->menu())
                continue;
            for (QAction *action : bar->menu()->actions()) {
                if (action->text() == entry)
                    return action;
            }
        }
        ADD_FAILURE() << "no menu entry " << menu.toStdString() << " > " << entry.toStdString();
        return nullptr;
    }
    void finishCountdown()
    {
        for (int tick = 0; tick < AppCore::StartupTicks; ++tick)
            window->core().Timer_StartupTimer();
    }
    // The POP3 account of the scripted server, with two messages waiting; before start().
    void addMailbox()
    {
        pop3.setAccount("alarms", "pop-secret");
        for (const char *subject : {"first", "second"}) {
            pop3.addMessage(QByteArray("From: pbx@northwind.example\r\nSubject: ") + subject
                            + "\r\nDate: Tue, 09 Feb 2016 15:04:05 +0000\r\n\r\nbody\r\n");
        }
        database->insert(QStringLiteral("eMailConfig_Table"),
                         {{"Protocol", 0}, {"MailServer", "127.0.0.1"}, {"Port", pop3.port()}, {"UserName", "alarms"},
                          {"Password", "pop-secret"}, {"eMailAddress", "alarms@example.net"}});
    }
    // Runs mail-cycle ticks until the cycle has logged in and counted the waiting messages.
    bool openMailSession()
    {
        for (int tick = 0; tick < 10 && pop3.commands(QStringLiteral("STAT")).isEmpty(); ++tick)
            window->core().Timer_MainHandlerTimer();
        return pop3.openSessions() == 1 && !pop3.commands(QStringLiteral("STAT")).isEmpty();
    }
    // Serves the scripted server until the client's connection has ended.
    void waitForSessionEnd()
    {
        for (int spins = 0; spins < 100 && pop3.openSessions() > 0; ++spins)
            QTest::qWait(10);
    }

    QTemporaryDir workDir;
    QString previousDir;
    std::unique_ptr<TestDatabase> database;
    ConfigFolder config;
    RecordingNotifier notifier;
    ManualClock clock;
    FakePop3Server pop3;
    std::unique_ptr<TfrmMain> window;
};

TEST_P(MainWindowTest, NewestMessageIsTheTopRowAfterARefresh)
{
    insertMessage(QStringLiteral("first"));
    insertMessage(QStringLiteral("second"));
    MessageGrid &grid = start().messageGrid();
    EXPECT_EQ(topSubject(grid), QStringLiteral("second"));

    insertMessage(QStringLiteral("third"));
    EXPECT_EQ(topSubject(grid), QStringLiteral("second")) << "only a refresh reloads the list";
    window->core().RefreshMessageList();
    EXPECT_EQ(topSubject(grid), QStringLiteral("third"));
    EXPECT_EQ(grid.model()->rowCount(), 3);
    EXPECT_TRUE(notifier.boxes.isEmpty());
}

TEST_P(MainWindowTest, NoKeyEditOrInsertChangesTheList)
{
    insertMessage(QStringLiteral("first"));
    insertMessage(QStringLiteral("second"));
    MessageGrid &grid = start().messageGrid();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    grid.setFocus();
    grid.setCurrentIndex(grid.model()->index(1, MessageListModel::Subject));
    const QStringList before = cells(*grid.model());

    const struct {
        const char *name;
        std::function<void()> act;
    } attempts[] = {
        {"typing", [&] { QTest::keyClicks(&grid, QStringLiteral("abc")); }},
        {"F2", [&] { QTest::keyClick(&grid, Qt::Key_F2); }},
        {"Enter", [&] { QTest::keyClick(&grid, Qt::Key_Return); }},
        {"Delete", [&] { QTest::keyClick(&grid, Qt::Key_Delete); }},
        {"Ctrl+Delete", [&] { QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier); }},
        {"Backspace", [&] { QTest::keyClick(&grid, Qt::Key_Backspace); }},
        {"Insert", [&] { QTest::keyClick(&grid, Qt::Key_Insert); }},
        {"Down past the last row", [&] { QTest::keyClick(&grid, Qt::Key_Down); }},
        {"paste", [&] { QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier); }},
        {"double click",
         [&] {
             const QRect cell = grid.visualRect(grid.model()->index(0, MessageListModel::Subject));
             QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
         }},
    };
    for (const auto &attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        attempt.act();
        QCoreApplication::processEvents();
        EXPECT_TRUE(grid.findChildren<QLineEdit *>().isEmpty()) << "no editor opened";
        EXPECT_EQ(QApplication::focusWidget(), &grid);
        EXPECT_EQ(cells(*grid.model()), before);
    }
    EXPECT_EQ(database->count(QLatin1String(MessageTable)), 2);
}

TEST_P(MainWindowTest, ColumnsFillTheWidthInTheirDesignedProportions)
{
    for (int i = 0; i < 40; ++i)
        insertMessage(QString::number(i));  // enough rows for a vertical scroll bar
    MessageGrid &grid = start().messageGrid();
    const int designedTotal = 40 + 51 + 137 + 169 + 180 + 180 + 64;
    auto expectProportions = [&](const char *when) {
        SCOPED_TRACE(when);
        QHeaderView *header = grid.horizontalHeader();
        const int available = grid.viewport()->width();
        int total = 0;
        for (int column = 0; column < MessageListModel::ColumnCount; ++column) {
            const double expected = double(MessageGrid::DesignedWidths[column]) * available / designedTotal;
            EXPECT_NEAR(header->sectionSize(column), expected, 1.0) << "column " << column;
            total += header->sectionSize(column);
        }
        EXPECT_EQ(total, available);
    };
    expectProportions("shown");
    for (const int width : {1400, 500}) {
        window->resize(width, 512);
        QCoreApplication::processEvents();
        expectProportions(width == 1400 ? "wider" : "narrower");
    }
    window->core().RefreshMessageList();
    expectProportions("after a refresh");
}

TEST_P(MainWindowTest, RowsSelectionAndHeadersHaveTheirColours)
{
    insertMessage(QStringLiteral("first"));
    insertMessage(QStringLiteral("second"));
    insertMessage(QStringLiteral("third"));
    MessageGrid &grid = start().messageGrid();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // A point of the row's background: the right end of the left-aligned "Bytes" cell.
    auto background = [&](int row) {
        const QRect cell = grid.visualRect(grid.model()->index(row, MessageListModel::Bytes));
        const QPoint point = grid.viewport()->mapTo(&grid, QPoint(cell.right() - 3, cell.center().y()));
        return QColor(grid.grab().toImage().pixel(point)).rgb();
    };
    // The darkest point of the row's subject text.
    auto darkestText = [&](int row) {
        const QImage image = grid.grab().toImage();
        const QRect cell = grid.visualRect(grid.model()->index(row, MessageListModel::Subject))
                               .translated(grid.viewport()->mapTo(&grid, QPoint(0, 0)));
        int darkest = 255;
        for (int y = cell.top() + 1; y < cell.bottom(); ++y) {
            for (int x = cell.left() + 1; x < cell.right(); ++x)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
        return darkest;
    };

    grid.clearSelection();
    EXPECT_EQ(background(0), MessageGrid::EvenRowColor) << "the top row counts as row 0, an even row";
    EXPECT_EQ(background(1), grid.palette().color(QPalette::Base).rgb()) << "odd rows keep the default";
    EXPECT_EQ(background(2), MessageGrid::EvenRowColor);

    for (const bool focused : {true, false}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        if (focused)
            grid.setFocus();
        else
            window->menuBar()->setFocus();
        grid.selectRow(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(grid.hasFocus(), focused);
        EXPECT_EQ(background(1), MessageGrid::SelectedRowColor);
        EXPECT_LT(darkestText(1), 60) << "black text on the selected row";
    }

    const QImage image = grid.grab().toImage();
    const QHeaderView *header = grid.horizontalHeader();
    const QPoint headerPoint = header->mapTo(&grid, QPoint(header->sectionViewportPosition(2) + 3, 3));
    EXPECT_EQ(QColor(image.pixel(headerPoint)).rgb(), MessageGrid::HeaderColor);
    const QHeaderView *indicator = grid.verticalHeader();
    const QPoint indicatorPoint = indicator->mapTo(&grid, QPoint(2, indicator->sectionViewportPosition(0) + 2));
    EXPECT_EQ(QColor(image.pixel(indicatorPoint)).rgb(), MessageGrid::HeaderColor);
    // The indicator marks the current row.
    const auto markOf = [&](int row) {
        const QRect section(0, indicator->sectionViewportPosition(row), indicator->width(), indicator->sectionSize(row));
        return qGray(image.pixel(indicator->mapTo(&grid, section.center())));
    };
    EXPECT_GT(markOf(1), 200);
    EXPECT_LT(markOf(0), 120);
    EXPECT_EQ(header->font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(header->font().pixelSize(), 12);
}

TEST_P(MainWindowTest, AccountSettingsOpenWithTheRunSettingsSaveIntoThemAndAreFreed)
{
    database->insert(QStringLiteral("eMailConfig_Table"),
                     {{"Protocol", 0}, {"MailServer", "pop.example.net"}, {"Port", 110}, {"UserName", "alarms"},
                      {"Password", "pw"}, {"eMailAddress", "alarms@example.net"}});
    start();
    QAction *entry = menuEntry(QStringLiteral("Settings"), QStringLiteral("eMail Account Settings"));
    ASSERT_NE(entry, nullptr);

    QPointer<TfrmOptions> opened;
    bool dialogSeen = false;
    QString shownServer;
    bool saveShown = true;
    QTimer::singleShot(0, window.get(), [&] {
        opened = qobject_cast<TfrmOptions *>(QApplication::activeModalWidget());
        if (!opened)
            return;
        dialogSeen = true;
        auto *server = opened->findChild<QLineEdit *>(QStringLiteral("edtPOPServer"));
        shownServer = server->text();
        saveShown = opened->findChild<QPushButton *>(QStringLiteral("cmdSave"))->isVisible();
        server->setText(QStringLiteral("pop.changed.example"));
        opened->findChild<QPushButton *>(QStringLiteral("cmdSave"))->click();
    });
    entry->trigger();

    ASSERT_TRUE(dialogSeen) << "the dialog was not opened modally";
    EXPECT_EQ(shownServer, QStringLiteral("pop.example.net"));
    EXPECT_FALSE(saveShown);
    EXPECT_TRUE(opened.isNull()) << "the dialog is freed after it closes";
    EXPECT_EQ(window->frmOptions(), nullptr);
    EXPECT_EQ(window->core().AppOptions.PopServer, QStringLiteral("pop.changed.example"));
    EXPECT_EQ(database->count(QStringLiteral("eMailConfig_Table"), QStringLiteral("MailServer = 'pop.changed.example'")), 1);
    EXPECT_TRUE(notifier.boxes.isEmpty());
}

TEST_P(MainWindowTest, ExitRunsTheCloseStep)
{
    addMailbox();
    start();
    finishCountdown();
    ASSERT_TRUE(openMailSession());
    QAction *exit = menuEntry(QStringLiteral("&File"), QStringLiteral("&Exit"));
    ASSERT_NE(exit, nullptr);
    EXPECT_FALSE(exit->icon().isNull());
    exit->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->core().Timer_MainHandler.isActive());
    EXPECT_FALSE(window->core().Timer_Processer.isActive());
    waitForSessionEnd();
    EXPECT_EQ(pop3.commands(QStringLiteral("QUIT")).size(), 1);
}

// File > Exit from inside a POP3 wait (the wait serves the menu): the window closes once the
// waiting step has finished, and the connection ends with QUIT, so the message stored on it is
// not stored again by the next run.
TEST_P(MainWindowTest, ExitDuringAPop3WaitClosesOnceTheStepHasFinished)
{
    addMailbox();
    start();
    finishCountdown();
    ASSERT_TRUE(openMailSession());
    pop3.setReplyDelay(300);
    QAction *exit = menuEntry(QStringLiteral("&File"), QStringLiteral("&Exit"));
    ASSERT_NE(exit, nullptr);
    bool visibleInTheWait = false;
    QTimer::singleShot(100, [&] {
        exit->trigger();
        visibleInTheWait = window->isVisible();
    });
    window->core().Timer_MainHandlerTimer();  // state 5: RETR 1, waits 300 ms for the reply
    EXPECT_TRUE(visibleInTheWait) << "the close waits for the step";
    for (int spins = 0; spins < 100 && window->isVisible(); ++spins)
        QTest::qWait(10);
    EXPECT_FALSE(window->isVisible());
    waitForSessionEnd();
    EXPECT_EQ(pop3.commands(QStringLiteral("QUIT")).size(), 1);
    EXPECT_EQ(pop3.commands(QStringLiteral("DELE")), QStringList{QStringLiteral("DELE 1")});
    EXPECT_EQ(pop3.mailbox().size(), 1);
    EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table")), 1);
}

// A failed check says in panel 0 what failed and where, with the reason as the panel's tooltip,
// which stays through the countdown until a login succeeds.
TEST_P(MainWindowTest, FailedLoginIsShownWithItsReasonUntilALoginSucceeds)
{
    addMailbox();
    pop3.setAccount("alarms", "changed");  // the server no longer takes the stored password
    start();
    finishCountdown();
    window->core().Timer_MainHandlerTimer();  // state 0: the account
    window->core().Timer_MainHandlerTimer();  // state 1: the login is refused
    const StatusBar &bar = window->statusBarPanels();
    const QString text = QStringLiteral("POP3 login refused (127.0.0.1:%1)").arg(pop3.port());
    EXPECT_EQ(bar.panelText(0), text);
    EXPECT_EQ(bar.panelToolTip(0), text + QStringLiteral("\nPASS refused by the server: invalid user name or password"));

    pop3.setAccount("alarms", "pop-secret");
    for (int tick = 0; tick < 3; ++tick)
        window->core().Timer_MainHandlerTimer();  // states 4 and 10: the countdown runs
    EXPECT_EQ(bar.panelText(0), QStringLiteral("Countdown timer running..."));
    EXPECT_EQ(bar.panelToolTip(0), text + QStringLiteral("\nPASS refused by the server: invalid user name or password"));
    clock.advanceMs(400'000);
    ASSERT_TRUE(openMailSession());
    EXPECT_EQ(bar.panelToolTip(0), QString());
}

TEST_P(MainWindowTest, RestoreFromTheTrayReloadsTheListAndKeepsTheCyclesRunning)
{
    insertMessage(QStringLiteral("first"));
    start();
    finishCountdown();
    window->hide();
    insertMessage(QStringLiteral("while hidden"));

    window->trayIcon().restoreAction()->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(topSubject(window->messageGrid()), QStringLiteral("while hidden"));
    EXPECT_FALSE(window->core().Timer_Startup.isActive()) << "the finished countdown does not start again";
    EXPECT_TRUE(window->core().Timer_MainHandler.isActive());
    EXPECT_TRUE(window->core().Timer_Processer.isActive());
    EXPECT_EQ(window->statusBarPanels().panelText(0), QStringLiteral("Start in: 0"));
}

TEST_P(MainWindowTest, TrayCloseEndsTheLoopWithoutTheCloseStepAndStillWritesThePlacement)
{
    addMailbox();
    start();
    finishCountdown();
    ASSERT_TRUE(openMailSession());
    window->setGeometry(40, 60, 700, 450);
    QTimer::singleShot(0, window.get(), [&] { window->trayIcon().closeAction()->trigger(); });
    // The watchdog ends a loop that "&Close" failed to end.
    bool watchdogFired = false;
    QTimer::singleShot(5000, window.get(), [&] {
        watchdogFired = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(watchdogFired);

    EXPECT_TRUE(window->isVisible()) << "the window was not closed";
    EXPECT_TRUE(window->core().Timer_MainHandler.isActive()) << "no close step";
    EXPECT_TRUE(window->core().Timer_Processer.isActive());
    EXPECT_FALSE(QFile::exists(QStringLiteral("w_main.ini")));

    window.reset();
    waitForSessionEnd();
    EXPECT_TRUE(pop3.commands(QStringLiteral("QUIT")).isEmpty());
    EXPECT_EQ(pop3.mailbox().size(), 2) << "without QUIT the server keeps its messages";
    const QSettings ini(QStringLiteral("w_main.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("frmMain/Left").toInt(), 40);
    EXPECT_EQ(ini.value("frmMain/Top").toInt(), 60);
    EXPECT_EQ(ini.value("frmMain/Width").toInt(), 700);
    EXPECT_EQ(ini.value("frmMain/Height").toInt(), 450);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MainWindowTest, AllDrivers(), DriverName);

}  // namespace
