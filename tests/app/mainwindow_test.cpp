/*
 * Drives the main window against a database and a scripted POP3 server, and checks what an
 * operator sees as well as what ends up stored. The fixture sets up database and settings, start()
 * builds and shows the window, and the cases then push the program forward by calling its timer
 * handlers directly. Rows inserted behind the window's back appear after a refresh or a processing
 * cycle. The window borrows the fixture's notifier and clock by pointer, and leaves its placement
 * and column widths in w_main.ini when it is destroyed, so the order of tear-down matters.
 */
#include "app/mainwindow.h"

#include "app/alarmview.h"
#include "app/listgrid.h"
#include "app/logging.h"
#include "app/logwindow.h"
#include "app/messagedetaildialog.h"
#include "app/messagegrid.h"
#include "app/options_form.h"
#include "app/trayicon.h"

#include "configfolder.h"
#include "fakepop3server.h"
#include "recorders.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStatusTipEvent>
#include <QToolTip>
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
    // GTEST_SKIP returns from here, so the configuration is not pointed anywhere and the test body
    // does not run. TearDown still runs after a skip and has to cope with a window that was not
    // created.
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
        // The window's destructor writes w_main.ini into the current directory, so it has to run
        // before the directory is switched back; otherwise the file would land in the directory
        // the tests were started from. On a null pointer reset does nothing.
        window.reset();
        QDir::setCurrent(previousDir);
    }

    // Starts the way the entry sequence does: window, database, show.
    TfrmMain &start()
    {
        // make_unique finishes the new window before the assignment destroys an old one. A test
        // that starts twice therefore resets window itself first, so that w_main.ini is written
        // before the second window reads it.
        window = std::make_unique<TfrmMain>(config.dir(), &notifier, &clock);
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // reference, so failures here are recorded and the test goes on.
        EXPECT_TRUE(window->core().createDataModule());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    void insertMessage(const QString &subject)
    {
        // The key is made from the subject, "first" giving "first-key", so messages with different
        // subjects get different keys.
        database->insert(QLatin1String(MessageTable),
                         {{"MsgBcc", subject + "-key"}, {"Msg_Stage", 9}, {"Msg_Subject", subject},
                          {"Msg_From", "PBX <pbx@northwind.example>"}, {"Msg_Priority", 3},
                          {"Msg_DateStr", "Tue, 09 February 2016 15:04:05"}, {"Msg_Body", "body"}});
    }
    // The subject shown in the grid's top visible row.
    static QString topSubject(MessageGrid &grid)
    {
        // The point is in viewport coordinates, so this finds the row at the top of the visible
        // part and not row 0 of a scrolled list. On an empty list the index is invalid and the
        // result is an empty string.
        const QModelIndex top = grid.indexAt(QPoint(1, 1));
        return top.siblingAtColumn(MessageListModel::Subject).data().toString();
    }
    // Selects the row alone and makes it the current one, whatever modifier keys an earlier case left.
    static void selectOnly(QAbstractItemView &grid, int row)
    {
        grid.selectionModel()->setCurrentIndex(grid.model()->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Puts the cells row after row into one flat list, so that a single comparison notices a
    // changed text, a changed order and an added or missing row.
    static QStringList cells(const QAbstractItemModel &model)
    {
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row) {
            for (int column = 0; column < model.columnCount(); ++column)
                texts << model.index(row, column).data().toString();
        }
        return texts;
    }
    // The texts are compared with their mnemonic ampersands, as in "&File" and "&Exit". A missing
    // entry is recorded as a failure and gives null, so callers assert on the result before they
    // use it.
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
        // Calls the timer's handler directly, which takes the countdown to its end without waiting
        // for real seconds. Afterwards the mail and processing timers are active and the progress
        // panel reads "Start in: 0".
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
        // STAT is looked for before each tick, so the loop stops right after the tick that sent it
        // and the next tick starts retrieving the first message. If ten ticks are not enough, or
        // the session is already closed again, the result is false.
        for (int tick = 0; tick < 10 && pop3.commands(QStringLiteral("STAT")).isEmpty(); ++tick)
            window->core().Timer_MainHandlerTimer();
        return pop3.openSessions() == 1 && !pop3.commands(QStringLiteral("STAT")).isEmpty();
    }
    // Serves the scripted server until the client's connection has ended.
    void waitForSessionEnd()
    {
        // Waits 100 times 10 ms, about one second, at the longest. Running out of time is not
        // reported here; the caller's checks on the commands and the mailbox show it.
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
    // Declared last and so destroyed first, because the window holds pointers to notifier and
    // clock above. TearDown normally resets it before that.
    std::unique_ptr<TfrmMain> window;
};

// The list runs from newest to oldest, so the row inserted last belongs at the top. The third
// insert goes straight into the table, which separates what is stored from what the list has
// loaded.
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
    // Row 1 is the last of the two rows, so the Down key in the table of attempts has no row to
    // move to and would show a grid that appends one.
    grid.setCurrentIndex(grid.model()->index(1, MessageListModel::Subject));
    const QStringList before = cells(*grid.model());

    const struct {
        const char *name;
        std::function<void()> act;
    } attempts[] = {
        {"typing", [&] { QTest::keyClicks(&grid, QStringLiteral("abc")); }},
        {"F2", [&] { QTest::keyClick(&grid, Qt::Key_F2); }},
        {"Delete", [&] { QTest::keyClick(&grid, Qt::Key_Delete); }},
        {"Ctrl+Delete", [&] { QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier); }},
        {"Backspace", [&] { QTest::keyClick(&grid, Qt::Key_Backspace); }},
        {"Insert", [&] { QTest::keyClick(&grid, Qt::Key_Insert); }},
        {"Down past the last row", [&] { QTest::keyClick(&grid, Qt::Key_Down); }},
        {"paste", [&] { QTest::keyClick(&grid, Qt::Key_V, Qt::ControlModifier); }},
    };
    for (const auto &attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        attempt.act();
        // Lets posted events run before the checks, so that an editor or a change that comes with
        // a delay is noticed as well.
        QCoreApplication::processEvents();
        // Qt's item views edit text in a QLineEdit that is a child of the view, so finding one
        // would mean that the key had started an edit.
        EXPECT_TRUE(grid.findChildren<QLineEdit *>().isEmpty()) << "no editor opened";
        EXPECT_EQ(QApplication::focusWidget(), &grid);
        EXPECT_EQ(cells(*grid.model()), before);
    }
    // The loop looks at the model alone. The count in the table also shows a row that was added or
    // deleted without the list following.
    EXPECT_EQ(database->count(QLatin1String(MessageTable)), 2);
}

TEST_P(MainWindowTest, ColumnsFillTheWidthInTheirDesignedProportions)
{
    for (int i = 0; i < 40; ++i)
        insertMessage(QString::number(i));  // enough rows for a vertical scroll bar
    MessageGrid &grid = start().messageGrid();
    // The sum is 821. In a viewport 1000 pixels wide the column designed for 137 should get 137 *
    // 1000 / 821, about 166.9 pixels.
    const int designedTotal = 40 + 51 + 137 + 169 + 180 + 180 + 64;
    auto expectProportions = [&](const char *when) {
        SCOPED_TRACE(when);
        QHeaderView *header = grid.horizontalHeader();
        // The viewport's width already excludes the vertical scroll bar and the row indicator, so
        // it is the space the columns really have to share.
        const int available = grid.viewport()->width();
        int total = 0;
        for (int column = 0; column < MessageListModel::ColumnCount; ++column) {
            const double expected = double(MessageGrid::DesignedWidths[column]) * available / designedTotal;
            EXPECT_NEAR(header->sectionSize(column), expected, 1.0) << "column " << column;
            total += header->sectionSize(column);
        }
        // Each column may be off by a pixel through rounding, but the sum has to be exact: a total
        // that is too small leaves a gap at the right, one that is too large brings up a
        // horizontal scroll bar.
        EXPECT_EQ(total, available);
    };
    expectProportions("shown");
    for (const int width : {1400, 500}) {
        window->resize(width, 512);
        // The new size reaches the header through events, so these have to run before the sections
        // are measured.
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
        // visualRect is in viewport coordinates while the picture is of the whole grid with its
        // headers, hence the mapping. Without it the pixel would come from a place shifted by the
        // height of the header and the width of the indicator.
        const QRect cell = grid.visualRect(grid.model()->index(row, MessageListModel::Bytes));
        const QPoint point = grid.viewport()->mapTo(&grid, QPoint(cell.right() - 3, cell.center().y()));
        return QColor(grid.grab().toImage().pixel(point)).rgb();
    };
    // The darkest point of the row's subject text.
    auto darkestText = [&](int row) {
        // qGray runs from 0 for black to 255 for white, so the search starts at 255 and keeps the
        // minimum. The outermost pixels of the cell are left out so that a line between cells does
        // not count as text.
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

    // A selected row has its own colour, which would hide the alternating colours tested next.
    grid.clearSelection();
    EXPECT_EQ(background(0), MessageGrid::EvenRowColor) << "the top row counts as row 0, an even row";
    EXPECT_EQ(background(1), grid.palette().color(QPalette::Base).rgb()) << "odd rows keep the default";
    EXPECT_EQ(background(2), MessageGrid::EvenRowColor);

    // Item views commonly paint a selection differently once the focus is elsewhere. Running the
    // same checks with the focus in the menu bar shows that this grid keeps its colour and its
    // black text.
    for (const bool focused : {true, false}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        if (focused)
            grid.setFocus();
        else
            window->menuBar()->setFocus();
        selectOnly(grid, 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(grid.hasFocus(), focused);
        EXPECT_EQ(background(1), MessageGrid::SelectedRowColor);
        EXPECT_LT(darkestText(1), 60) << "black text on the selected row";
    }

    const QImage image = grid.grab().toImage();
    const QHeaderView *header = grid.horizontalHeader();
    // Three pixels in from the section's top left corner lies on the header's background and clear
    // of its label.
    const QPoint headerPoint = header->mapTo(&grid, QPoint(header->sectionViewportPosition(2) + 3, 3));
    EXPECT_EQ(QColor(image.pixel(headerPoint)).rgb(), MessageGrid::HeaderColor);
    const QHeaderView *indicator = grid.verticalHeader();
    const QPoint indicatorPoint = indicator->mapTo(&grid, QPoint(2, indicator->sectionViewportPosition(0) + 2));
    EXPECT_EQ(QColor(image.pixel(indicatorPoint)).rgb(), MessageGrid::HeaderColor);
    // The indicator marks the current row.
    const auto markOf = [&](int row) {
        // Reads the pixel in the middle of the row's section in the vertical header. The loop
        // above left row 1 current, so the mark makes that middle light, over 200, while row 0
        // stays under 120.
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
    QAction *entry = menuEntry(QStringLiteral("&Settings"), QStringLiteral("eMail Account Settings"));
    ASSERT_NE(entry, nullptr);

    // A QPointer becomes null when its object is deleted, which is how the test sees after the
    // dialog has closed that it was freed as well.
    QPointer<TfrmOptions> opened;
    bool dialogSeen = false;
    QString shownServer;
    // Starts as true, the value the test does not want, so that the check cannot pass without the
    // dialog having been looked at.
    bool saveShown = true;
    // trigger() below does not return until the modal dialog is closed, so the dialog has to be
    // operated from its own event loop. The timer is set beforehand and fires once that loop runs.
    QTimer::singleShot(0, window.get(), [&] {
        opened = qobject_cast<TfrmOptions *>(QApplication::activeModalWidget());
        if (!opened)
            return;
        dialogSeen = true;
        auto *server = opened->findChild<QLineEdit *>(QStringLiteral("edtPOPServer"));
        shownServer = server->text();
        saveShown = opened->findChild<QPushButton *>(QStringLiteral("cmdSave"))->isVisible();
        server->setText(QStringLiteral("pop.changed.example"));
        // click() works on a hidden button as long as it is enabled, so saving can be tested
        // although the button is not shown.
        opened->findChild<QPushButton *>(QStringLiteral("cmdSave"))->click();
    });
    entry->trigger();

    ASSERT_TRUE(dialogSeen) << "the dialog was not opened modally";
    EXPECT_EQ(shownServer, QStringLiteral("pop.example.net"));
    EXPECT_FALSE(saveShown);
    EXPECT_TRUE(opened.isNull()) << "the dialog is freed after it closes";
    EXPECT_EQ(window->frmOptions(), nullptr);
    // The save has to reach both places: the options of the running program, and below them the
    // row in the account table.
    EXPECT_EQ(window->core().AppOptions().PopServer, QStringLiteral("pop.changed.example"));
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
    // No step is waiting on the server here, so the close is complete when trigger() returns, with
    // the window hidden and both cycle timers stopped.
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->core().Timer_MainHandler().isActive());
    EXPECT_FALSE(window->core().Timer_Processer().isActive());
    // The server runs in this process and needs the event loop to read the QUIT, so its commands
    // are counted after the session has ended.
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
    // Set after the session is open, so that the log-in is not slowed down and the delay falls on
    // the RETR step.
    pop3.setReplyDelay(300);
    QAction *exit = menuEntry(QStringLiteral("&File"), QStringLiteral("&Exit"));
    ASSERT_NE(exit, nullptr);
    bool visibleInTheWait = false;
    // 100 ms falls inside the 300 ms wait for the reply, so the menu entry is triggered while the
    // step further down is still on the stack. The visibility is taken at once, before the step
    // can finish.
    QTimer::singleShot(100, [&] {
        exit->trigger();
        visibleInTheWait = window->isVisible();
    });
    window->core().Timer_MainHandlerTimer();  // state 5: RETR 1, waits 300 ms for the reply
    EXPECT_TRUE(visibleInTheWait) << "the close waits for the step";
    // The close follows when the step has returned to the event loop; up to a second is allowed
    // for it.
    for (int spins = 0; spins < 100 && window->isVisible(); ++spins)
        QTest::qWait(10);
    EXPECT_FALSE(window->isVisible());
    waitForSessionEnd();
    EXPECT_EQ(pop3.commands(QStringLiteral("QUIT")).size(), 1);
    // The step that was under way is carried through: message 1 is stored and deleted, and the
    // QUIT makes the deletion final. Of the two messages one is left on the server and one is in
    // the table.
    EXPECT_EQ(pop3.commands(QStringLiteral("DELE")), QStringList{QStringLiteral("DELE 1")});
    EXPECT_EQ(pop3.mailbox().size(), 1);
    EXPECT_EQ(database->count(QStringLiteral("eMailMsg_Table")), 1);
}

// A failed check says in panel 0 what failed and where, with the reason as the panel's tooltip,
// which stays through the countdown until a login succeeds.
TEST_P(MainWindowTest, FailedLoginIsShownWithItsReasonUntilALoginSucceeds)
{
    addMailbox();
    // Replaces the password on the server alone. The account row still holds the old one, so the
    // log-in is refused until the server's account is set back.
    pop3.setAccount("alarms", "changed");  // the server no longer takes the stored password
    start();
    finishCountdown();
    window->core().Timer_MainHandlerTimer();  // state 0: the account
    window->core().Timer_MainHandlerTimer();  // state 1: the login is refused
    const StatusBar &bar = window->statusBarPanels();
    const QString text = QStringLiteral("POP3 login refused (127.0.0.1:%1)").arg(pop3.port());
    EXPECT_EQ(bar.panelText(StatusPanel::Progress), text);
    EXPECT_EQ(bar.panelToolTip(StatusPanel::Progress), text + QStringLiteral("\nPASS refused by the server: invalid user name or password"));

    pop3.setAccount("alarms", "pop-secret");
    for (int tick = 0; tick < 3; ++tick)
        window->core().Timer_MainHandlerTimer();  // states 4 and 10: the countdown runs
    EXPECT_EQ(bar.panelText(StatusPanel::Progress), QStringLiteral("Countdown timer running..."));
    // The panel's own text has moved on to the countdown by now, while the tooltip still carries
    // the earlier failure. Text and tooltip are therefore kept apart.
    EXPECT_EQ(bar.panelToolTip(StatusPanel::Progress), text + QStringLiteral("\nPASS refused by the server: invalid user name or password"));
    // Moves the manual clock on by 400 s so that the countdown is over without waiting.
    // openMailSession can look for the first STAT, since the refused log-in did not get that far.
    clock.advanceMs(400'000);
    ASSERT_TRUE(openMailSession());
    EXPECT_EQ(bar.panelToolTip(StatusPanel::Progress), bar.panelText(StatusPanel::Progress)) << "the reason is past: the tooltip is the panel's text again";
}

TEST_P(MainWindowTest, RestoreFromTheTrayReloadsTheListAndKeepsTheCyclesRunning)
{
    insertMessage(QStringLiteral("first"));
    start();
    finishCountdown();
    window->hide();
    // Stored while the window is hidden, and no refresh is called by the test, so seeing it at the
    // top shows that the restore itself reloaded the list.
    insertMessage(QStringLiteral("while hidden"));

    window->trayIcon().restoreAction()->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(topSubject(window->messageGrid()), QStringLiteral("while hidden"));
    EXPECT_FALSE(window->core().Timer_Startup().isActive()) << "the finished countdown does not start again";
    EXPECT_TRUE(window->core().Timer_MainHandler().isActive());
    EXPECT_TRUE(window->core().Timer_Processer().isActive());
    // A second countdown would have begun again at 20; the panel still shows the end of the first.
    EXPECT_EQ(window->statusBarPanels().panelText(StatusPanel::Progress), QStringLiteral("Start in: 0"));
}

TEST_P(MainWindowTest, TrayCloseEndsTheLoopWithoutTheCloseStepAndStillWritesThePlacement)
{
    addMailbox();
    start();
    finishCountdown();
    ASSERT_TRUE(openMailSession());
    // Sets values of the test's own, so that the placement read back at the end can be told from a
    // default. The frame's geometry is compared because that is what the file records, window
    // borders included.
    window->setGeometry(40, 60, 700, 450);
    QCoreApplication::processEvents();
    const QRect frame = window->frameGeometry();
    // exec() below blocks, so the tray entry has to be triggered from a timer that is queued
    // beforehand.
    QTimer::singleShot(0, window.get(), [&] { window->trayIcon().closeAction()->trigger(); });
    // The watchdog ends a loop that "&Close" failed to end.
    bool watchdogFired = false;
    // With window as the context object the pending timer is dropped when the window is destroyed.
    // It then can neither write to a local variable that has gone nor end a loop of a later test.
    QTimer::singleShot(5000, window.get(), [&] {
        watchdogFired = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(watchdogFired);

    EXPECT_TRUE(window->isVisible()) << "the window was not closed";
    EXPECT_TRUE(window->core().Timer_MainHandler().isActive()) << "no close step";
    EXPECT_TRUE(window->core().Timer_Processer().isActive());
    // The loop has ended but the window still exists, so nothing is written yet. The file appears
    // with the reset below, whose values are then compared.
    EXPECT_FALSE(QFile::exists(QStringLiteral("w_main.ini")));

    window.reset();
    waitForSessionEnd();
    // Destroying the window drops the connection without QUIT. A POP3 server forgets its deletion
    // marks in that case, and both messages remain.
    EXPECT_TRUE(pop3.commands(QStringLiteral("QUIT")).isEmpty());
    EXPECT_EQ(pop3.mailbox().size(), 2) << "without QUIT the server keeps its messages";
    const QSettings ini(QStringLiteral("w_main.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("frmMain/Left").toInt(), frame.left());
    EXPECT_EQ(ini.value("frmMain/Top").toInt(), frame.top());
    EXPECT_EQ(ini.value("frmMain/Width").toInt(), frame.width());
    EXPECT_EQ(ini.value("frmMain/Height").toInt(), frame.height());
}

// Rows enough for several pages and count slices.
constexpr int ManyMessages = 3000;

TEST_P(MainWindowTest, ScrollBarSpansTheWholeTableAndItsEndShowsTheOldestMail)
{
    database->insertMessages(ManyMessages, QStringLiteral("m"));
    MessageGrid &grid = start().messageGrid();
    // The rows are counted in slices between events, so the event loop is turned until the count
    // is complete. The loop gives up after 200 turns, and the assertion on the row count then
    // reports it.
    for (int spins = 0; spins < 200 && window->core().messageList().counting(); ++spins)
        QCoreApplication::processEvents();
    ASSERT_EQ(grid.model()->rowCount(), ManyMessages);
    // The rows of the last count slice reach the scroll range in the view's deferred layout, which
    // has run long before an operator can take the thumb; the spin above may end just before it.
    grid.doItemsLayout();
    const QModelIndex oldest = grid.model()->index(ManyMessages - 1, MessageListModel::Subject);
    const auto inSight = [&](const QModelIndex &index) { return grid.viewport()->rect().contains(grid.visualRect(index)); };

    QScrollBar *bar = grid.verticalScrollBar();
    bar->setValue(bar->maximum());  // the thumb dragged to the bottom
    EXPECT_TRUE(inSight(oldest));
    // Row 0 holds the newest mail, so row r shows "m" followed by 3000 - r. The last row, 2999, is
    // the oldest mail, m1.
    EXPECT_EQ(oldest.data().toString(), QStringLiteral("m1"));

    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    grid.setFocus();
    // Ctrl+Home and Ctrl+End move the current row and the scroll bar follows, whereas above the
    // bar was moved on its own.
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(grid.currentIndex().row(), 0);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid.currentIndex().row(), ManyMessages - 1) << "one Ctrl+End reaches the oldest mail";
    EXPECT_TRUE(inSight(oldest));
    bar->setValue(bar->maximum() / 2);
    // The bar counts in rows, so its value is the number of the top row. At 1490, for example, the
    // top row shows m1510.
    EXPECT_EQ(topSubject(grid), QStringLiteral("m%1").arg(ManyMessages - bar->value())) << "the middle of the table";
}

TEST_P(MainWindowTest, RefreshKeepsTheOperatorsView)
{
    database->insertMessages(ManyMessages, QStringLiteral("m"));
    MessageGrid &grid = start().messageGrid();
    // Completes the count in one call, so that scroll positions and row numbers hold from the
    // first case on.
    window->core().messageList().finishCounting();
    QScrollBar *bar = grid.verticalScrollBar();
    const auto subjectOf = [&](int row) { return grid.model()->index(row, MessageListModel::Subject).data().toString(); };
    const struct {
        const char *name;
        int scrolledTo;
        int selected;  // -1: none
    } cases[] = {
        {"at the top", 0, -1},
        {"at the top, a row selected", 0, 5},
        {"scrolled down", 100, -1},
        {"scrolled down, a row selected", 200, 205},
    };
    int batch = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        grid.clearSelection();
        bar->setValue(0);  // the earlier arrivals seen
        bar->setValue(c.scrolledTo);
        if (c.selected >= 0)
            selectOnly(grid, c.selected);
        const QString top = topSubject(grid);
        const QString selected = c.selected >= 0 ? subjectOf(c.selected) : QString();

        // Each batch gets its own prefix, so mails of an earlier case cannot pass for new ones.
        // The first batch is new1-1 to new1-3, with new1-3 the newest and therefore on top.
        const QString prefix = QStringLiteral("new%1-").arg(++batch);
        database->insertMessages(3, prefix);
        window->core().RefreshMessageList();

        // An operator at the top wants to see new mail, so the list stays at 0 and no note is
        // shown. Further down the same mails have to stay in place: three rows are added above, so
        // the position goes from 100 to 103 and the note tells of the arrivals.
        if (c.scrolledTo == 0) {
            EXPECT_EQ(bar->value(), 0);
            EXPECT_EQ(topSubject(grid), prefix + u'3') << "the new mails in sight";
            EXPECT_EQ(grid.arrivalNote(), QString());
        } else {
            EXPECT_EQ(bar->value(), c.scrolledTo + 3);
            EXPECT_EQ(topSubject(grid), top) << "the same mails in sight";
            EXPECT_TRUE(grid.arrivalNote().contains(QStringLiteral("3 new messages"))) << grid.arrivalNote().toStdString();
        }
        // The selection follows the mail and not the row number. With row 205 selected, three
        // arrivals move it to 208 with its subject unchanged, and it has to remain in view.
        if (c.selected >= 0) {
            EXPECT_EQ(grid.currentIndex().row(), c.selected + 3);
            EXPECT_TRUE(grid.selectionModel()->isRowSelected(c.selected + 3));
            EXPECT_EQ(subjectOf(grid.currentIndex().row()), selected);
            EXPECT_TRUE(grid.viewport()->rect().contains(grid.visualRect(grid.currentIndex())));
        }
    }
    auto *note = grid.findChild<QPushButton *>(QStringLiteral("arrivalNote"));
    ASSERT_NE(note, nullptr);
    // The last case left the list scrolled down with the note showing. Clicking the note goes to
    // the top, and reaching the top clears it.
    note->click();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(grid.arrivalNote(), QString());
}

TEST_P(MainWindowTest, MessageDetailShowsHeadersBodyAndTheAlarmRowsStoredFromIt)
{
    // The address is in capitals here and in small letters in the message's sender. The customer's
    // name in the dialog shows that the two are matched without regard to case.
    database->insert(QStringLiteral("Customer_Table"), {{"Customer_Name", "Northwind Dental"}, {"CustomerBcc", "CUST-7"},
                                                        {"AlarmID", "PBX@NORTHWIND.EXAMPLE"}});
    const QString body = QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\tINFO\r\n"
                                        "\t03/14/2026\t08:14:02\tAC Pwr Loss\tPSU1\t-\r\n"
                                        "\t03/14/2026\t08:14:40\tAC Pwr Recovery\tPSU1\t-\r\n");
    database->insert(QLatin1String(MessageTable),
                     {{"MsgBcc", "alarm-key"}, {"Msg_Stage", 0}, {"Msg_Subject", "Alarm List e-mail"},
                      {"Msg_From", "PBX <pbx@northwind.example>"}, {"Msg_Body", body}, {"Msg_Priority", 3}});
    insertMessage(QStringLiteral("later"));
    // The same alarm of another customer is not one of this message's rows.
    database->insert(QStringLiteral("eMailAlarmsTable"), {{"Alarm_DateTime", "14/03/2026 08:14:02"}, {"CustomerBcc", "OTHER"},
                                                          {"AlarmName", "AC Pwr Loss"}, {"AlarmPos", "PSU1"}});
    // The alarm time is stored in the form of the default locale, here day before month:
    // 03/14/2026 in the mail becomes 14/03/2026. The guard below sets the system's locale again
    // even when an assertion leaves the test early.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
    MessageGrid &grid = start().messageGrid();
    finishCountdown();
    for (int tick = 0; tick < 10; ++tick)
        window->core().Timer_ProcesserTimer();
    // Two rows come from the message and one is the other customer's, inserted above.
    ASSERT_EQ(database->count(QStringLiteral("eMailAlarmsTable")), 3);
    window->core().RefreshMessageList();
    // Rows stored under other regional settings are found all the same.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    // The message "later" was inserted second and is row 0, so the alarm mail is found in row 1.
    const QRect cell = grid.visualRect(grid.model()->index(1, MessageListModel::Subject));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The second click of a double click.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    QList<MessageDetailDialog *> details = window->findChildren<MessageDetailDialog *>();
    ASSERT_EQ(details.size(), 1);
    MessageDetailDialog &detail = *details[0];
    EXPECT_TRUE(detail.isVisible());
    // The detail window is not modal, so the grid stays usable and a second one can be opened
    // beside it further down.
    EXPECT_FALSE(detail.isModal());
    EXPECT_TRUE(detail.windowTitle().contains(QStringLiteral("Alarm List e-mail")));
    QStringList shown;
    for (const QLabel *label : detail.findChildren<QLabel *>())
        shown << label->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("PBX <pbx@northwind.example>")));
    EXPECT_TRUE(shown.contains(QStringLiteral("1 (alarm mail processed)")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Northwind Dental")));
    // The mail's lines end in CR LF and the text widget gives LF alone, so the carriage returns
    // are removed before comparing. The first three lines are the heading and the two alarms.
    EXPECT_EQ(detail.body().toPlainText().split(u'\n').mid(0, 3), QString(body).remove(u'\r').split(u'\n').mid(0, 3));

    ListGrid &alarms = detail.alarms();
    // The other customer's row has the same time, name and position as the first alarm. Two rows
    // instead of three show that the customer is part of the match.
    ASSERT_EQ(alarms.model()->rowCount(), 2);
    EXPECT_EQ(alarms.model()->index(0, 2).data().toString(), QStringLiteral("AC Pwr Loss"));
    EXPECT_EQ(alarms.model()->index(1, 2).data().toString(), QStringLiteral("AC Pwr Recovery"));
    EXPECT_EQ(alarms.model()->index(0, 4).data().toString(), QStringLiteral("Northwind Dental"));
    alarms.selectAll();
    alarms.setFocus();
    QTest::keyClick(&alarms, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(copied.size(), 2);
    // Leaves out the first column and compares the four after it: time, alarm name, position and
    // customer.
    EXPECT_EQ(copied[0].split(u'\t').mid(1, 4),
              QStringList({"14/03/2026 08:14:02", "AC Pwr Loss", "PSU1", "Northwind Dental"}));

    // Enter on the current row opens a second one beside it.
    grid.setFocus();
    // Setting the current row is enough for Enter, which acts on that row without the mouse.
    grid.setCurrentIndex(grid.model()->index(0, MessageListModel::Subject));
    QTest::keyClick(&grid, Qt::Key_Return);
    details = window->findChildren<MessageDetailDialog *>();
    ASSERT_EQ(details.size(), 2);
    EXPECT_TRUE(details[1]->windowTitle().contains(QStringLiteral("later")));
    // The message "later" is no alarm mail and nothing was stored from it, so its list of alarms
    // is empty.
    EXPECT_EQ(details[1]->alarms().model()->rowCount(), 0);
}

TEST_P(MainWindowTest, CopyGivesTheSelectedRowsAsTabSeparatedLines)
{
    insertMessage(QStringLiteral("first"));
    insertMessage(QStringLiteral("second"));
    insertMessage(QStringLiteral("third"));
    MessageGrid &grid = start().messageGrid();
    grid.setFocus();
    selectOnly(grid, 0);
    // Adds row 2 to the selection and leaves row 1 out, so the copy has to skip a row in between.
    // The list is newest first: row 0 is "third" and row 2 is "first".
    grid.selectionModel()->select(grid.model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    for (const auto &[line, subject] : {std::pair{0, "third"}, {1, "first"}}) {
        const QStringList cells = lines[line].split(u'\t');
        // split keeps empty parts, so the number of fields matches the number of columns only if
        // an empty cell is copied with its tab as well.
        ASSERT_EQ(cells.size(), MessageListModel::ColumnCount);
        EXPECT_EQ(cells[MessageListModel::Subject], QLatin1String(subject));
        EXPECT_EQ(cells[MessageListModel::From], QStringLiteral("PBX <pbx@northwind.example>"));
    }
}

TEST_P(MainWindowTest, ColumnWidthsAreKeptBesideThePlacement)
{
    insertMessage(QStringLiteral("first"));
    MessageGrid &grid = start().messageGrid();
    QHeaderView *header = grid.horizontalHeader();
    header->resizeSection(MessageListModel::Subject, 400);  // as a drag of its divider does
    // The share of the total is compared and not the pixels, because the columns are stretched to
    // the width of the viewport.
    const double share = double(header->sectionSize(MessageListModel::Subject)) / header->length();
    // Destroying the window writes the widths. This has to happen before the file is read and
    // before the second window is started from it.
    window.reset();

    const QSettings ini(QStringLiteral("w_main.ini"), QSettings::IniFormat);
    EXPECT_FALSE(ini.value(QStringLiteral("Columns/cxGrid_eMailMsg")).toString().isEmpty());
    MessageGrid &again = start().messageGrid();
    QCoreApplication::processEvents();
    const double shareAgain = double(again.horizontalHeader()->sectionSize(MessageListModel::Subject))
        / again.horizontalHeader()->length();
    EXPECT_NEAR(shareAgain, share, 0.01);
    EXPECT_EQ(again.horizontalHeader()->length(), again.viewport()->width()) << "the columns fill the width";
}

TEST_P(MainWindowTest, CutCellShowsItsWholeTextAsTooltipAndAnEmptyListAPlaceholder)
{
    MessageGrid &grid = start().messageGrid();
    const QImage empty = grid.viewport()->grab().toImage();
    int textPixels = 0;
    // Counts the pixels darker than 200 in a band 20 pixels high across the middle of the
    // viewport. The comparison yields 0 or 1, so the sum is the number of dark pixels.
    for (int x = 0; x < empty.width(); ++x) {
        for (int y = empty.height() / 2 - 10; y < empty.height() / 2 + 10; ++y)
            textPixels += qGray(empty.pixel(x, y)) < 200;
    }
    EXPECT_GT(textPixels, 20) << "the placeholder's text in the middle of the empty list";

    const QString longSubject = QStringLiteral("A subject far too long for its column: ") + QString(60, u'x');
    insertMessage(longSubject);
    window->core().RefreshMessageList();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A tooltip that is taken away fades for a moment.
    const auto tooltipAt = [&](int column) {
        const QRect cell = grid.visualRect(grid.model()->index(0, column));
        // The help event is sent straight to the viewport, so the test depends neither on the
        // position of the real mouse pointer nor on the delay before a tooltip.
        QHelpEvent help(QEvent::ToolTip, cell.center(), grid.viewport()->mapToGlobal(cell.center()));
        QCoreApplication::sendEvent(grid.viewport(), &help);
        static_cast<void>(QTest::qWaitFor([] { return !QToolTip::isVisible() || QToolTip::text().size() > 0; }, 1000));
        const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
        // The tooltip is taken away and waited out before returning, so that the next call does
        // not read the text of this one. The results of the waits are dropped on purpose, since
        // the returned text decides.
        QToolTip::hideText();
        static_cast<void>(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 1000));
        return shown;
    };
    EXPECT_EQ(tooltipAt(MessageListModel::Subject), longSubject);
    EXPECT_EQ(tooltipAt(MessageListModel::Priority), QString()) << "a cell that shows all of its text";
}

TEST_P(MainWindowTest, MenuHintShowsInTheFirstPanelOnly)
{
    start();
    StatusBar &bar = window->statusBarPanels();
    // Run before the texts are noted down, so that the start-up does not change the panels between
    // the two readings.
    finishCountdown();
    QStringList before;
    for (int panel = 0; panel < StatusBar::PanelCount; ++panel)
        before << bar.shownText(StatusPanel(panel));

    // A status tip event is what Qt sends for a menu entry under the mouse, and one with an empty
    // text takes the hint away again.
    QStatusTipEvent hint(QStringLiteral("eMail Account Settings"));
    QCoreApplication::sendEvent(window.get(), &hint);
    EXPECT_EQ(bar.shownText(StatusPanel::Progress), QStringLiteral("eMail Account Settings"));
    for (int panel = 1; panel < StatusBar::PanelCount; ++panel)
        EXPECT_EQ(bar.shownText(StatusPanel(panel)), before[panel]) << "panel " << panel;
    EXPECT_TRUE(bar.currentMessage().isEmpty()) << "no message over the panels";
    // While the hint is displayed, shownText differs from panelText. A progress text that arrives
    // meanwhile goes into the latter and has to appear when the hint ends, in place of the text
    // from before the hint.
    window->core().Timer_StartupTimer();  // a progress text while the hint shows
    // The braces matter: with round brackets the line would declare a function and not an event.
    QStatusTipEvent none{QString()};
    QCoreApplication::sendEvent(window.get(), &none);
    EXPECT_EQ(bar.shownText(StatusPanel::Progress), bar.panelText(StatusPanel::Progress));
}

TEST_P(MainWindowTest, LogWindowShowsTheLinesOfThisRun)
{
    start();
    // Ticks before the log window is opened, so finding the line there shows that earlier lines of
    // the run are kept for it.
    window->core().Timer_StartupTimer();
    qCWarning(lcApp) << "something to read";
    QAction *entry = menuEntry(QStringLiteral("&View"), QStringLiteral("&Log window"));
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_NE(window->logWindow(), nullptr);
    EXPECT_TRUE(window->logWindow()->isVisible());
    const QString text = window->logWindow()->text().toPlainText();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[progress\] Start in: 20)"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("varnex.app: something to read")));
    // The window is already open for this tick, so the line ending in 19 has to be appended to
    // what it shows.
    window->core().Timer_StartupTimer();
    EXPECT_TRUE(window->logWindow()->text().toPlainText().endsWith(QStringLiteral("[progress] Start in: 19")))
        << "newest last, as it comes";
}

TEST_P(MainWindowTest, AlarmViewListsTheStoredAlarmsAndFollowsTheProcessingCycle)
{
    // The first alarm gets the tint of severity 0 further down and the second that of 9. No
    // customer row is inserted, so both alarms belong to the unallocated customer.
    const QString body = QStringLiteral("DATE\tTIME\tALARM NAME\tPOSITION\tINFO\r\n"
                                        "\t03/14/2026\t08:14:02\tTrunk Fault\tC1-S3-P2\t-\r\n"
                                        "\t03/14/2026\t08:15:00\tSomething New\tMP\t-\r\n");
    database->insert(QLatin1String(MessageTable), {{"MsgBcc", "alarm-key"}, {"Msg_Stage", 0},
                                                   {"Msg_Subject", "Alarm List e-mail"}, {"Msg_Body", body}});
    start();
    AlarmView &alarms = window->alarmView();
    window->views().setCurrentWidget(&alarms);
    ListGrid &grid = alarms.grid();
    EXPECT_EQ(grid.model()->rowCount(), 0);
    EXPECT_EQ(grid.placeholderText(), QStringLiteral("No alarms stored yet."));
    for (int severity : {0, 1, 2, 3, 9})
        EXPECT_NE(alarms.findChild<QLabel *>(QStringLiteral("legend%1").arg(severity)), nullptr) << "legend " << severity;

    // The view was empty until now. The ticks of the processing cycle store the two alarms, and
    // the view has to pick them up without a call to refresh.
    finishCountdown();
    for (int tick = 0; tick < 10; ++tick)
        window->core().Timer_ProcesserTimer();
    ASSERT_EQ(grid.model()->rowCount(), 2) << "shown without a refresh by hand";
    // The newest alarm comes first: 08:15:00 is row 0 and 08:14:02 is row 1.
    EXPECT_EQ(grid.model()->index(0, AlarmListModel::Name).data().toString(), QStringLiteral("Something New"));
    EXPECT_EQ(grid.model()->index(0, AlarmListModel::Customer).data().toString(), QStringLiteral("UNALLOCATED CUSTOMER"));

    // Colour, shape and name for a severity.
    auto *delegate = grid.itemDelegate();
    QStyleOptionViewItem option;
    option.initFrom(&grid);
    // Paints one severity cell into an image of its own with the grid's delegate, so no scrolling
    // or selection interferes. The white fill makes sure that a tint found in the image was
    // painted by the delegate.
    const auto severityCell = [&](int row) {
        QStyleOptionViewItem cell = option;
        const QModelIndex index = grid.model()->index(row, AlarmListModel::Severity);
        QImage image(200, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        cell.rect = image.rect();
        delegate->paint(&painter, cell, index);
        return image;
    };
    // The pixel at 190 of 200 is near the right edge, where neither the shape nor the name covers
    // the tint.
    EXPECT_EQ(QColor(severityCell(1).pixel(190, 10)), SeverityClass::of(0).tint);
    EXPECT_EQ(QColor(severityCell(0).pixel(190, 10)), SeverityClass::of(9).tint);
    EXPECT_EQ(SeverityClass::of(0).label(), QStringLiteral("0 Trunk and line"));

    // findData looks the entry up by its severity value and not by its place in the list. Index 0,
    // set further down, is the entry that filters nothing.
    alarms.severityFilter().setCurrentIndex(alarms.severityFilter().findData(0));
    ASSERT_EQ(grid.model()->rowCount(), 1);
    EXPECT_EQ(grid.model()->index(0, AlarmListModel::Name).data().toString(), QStringLiteral("Trunk Fault"));
    EXPECT_EQ(grid.placeholderText(), QStringLiteral("No alarm matches the filter."));
    alarms.severityFilter().setCurrentIndex(0);
    alarms.search().setText(QStringLiteral("mp"));
    // The filter is applied after a pause in typing, so both rows are still there straight after
    // the text is set. The wait below goes 100 ms past that pause.
    EXPECT_EQ(grid.model()->rowCount(), 2) << "the search waits for the typing to stop";
    QTest::qWait(AlarmView::SearchDelayMs + 100);
    ASSERT_EQ(grid.model()->rowCount(), 1);
    // "mp" finds the position MP, so the search ignores case and covers more than the alarm's
    // name.
    EXPECT_EQ(grid.model()->index(0, AlarmListModel::Position).data().toString(), QStringLiteral("MP"));
    const int customers = alarms.customerFilter().count();
    EXPECT_EQ(alarms.customerFilter().itemText(customers - 1), QStringLiteral("UNALLOCATED CUSTOMER"));
}

// Runs each test above once for each driver that AllDrivers() yields, with DriverName supplying
// the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Drivers, MainWindowTest, AllDrivers(), DriverName);

}  // namespace
