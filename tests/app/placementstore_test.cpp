/*
 * Runs the main window against an INI file in a temporary directory and checks both where it opens
 * and what it leaves in the file. A window takes its placement while it is constructed and writes
 * it back when it is destroyed, so the tests prepare the file first and close an inner scope
 * before they read the result or build a second window. Until a window is shown its geometry is
 * compared with the stored rectangle, afterwards its frame.
 */
#include "app/mainwindow.h"
#include "app/placementstore.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QRect Designed(153, 10, 879, 512);

class PlacementStoreTest : public ::testing::Test {
protected:
    QString iniPath() const { return dir.filePath(QStringLiteral("w_main.ini")); }
    void writeFile(const QByteArray &content) const
    {
        QFile file(iniPath());
        // A failed ASSERT leaves only this helper, so the calling test would go on with the old
        // file. The content is flushed when the QFile is destroyed at the closing brace.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // The window as the program makes it, with its placement from the test's file.
    std::unique_ptr<TfrmMain> window() const
    {
        return std::make_unique<TfrmMain>(dir.path(), nullptr, nullptr, PlacementStore(iniPath()));
    }

    QTemporaryDir dir;
};

// One unusable value is enough to drop the whole stored rectangle: with Width=wide the valid
// Left=20 and Top=30 are not used either.
TEST_F(PlacementStoreTest, MissingOrBrokenFileKeepsTheDesignedPlacement)
{
    const QByteArray complete = "[frmMain]\nHeight=400\nLeft=20\nPosition=poDesigned\nTop=30\nWidth=600\nWindowState=wsNormal\n";
    const struct {
        const char *name;
        std::optional<QByteArray> content;  // nullopt: no file
    } cases[] = {
        {"no file", std::nullopt},
        {"empty file", QByteArray()},
        {"not an INI file", QByteArray("\x00\x01\xff\xfe garbage\n", 15)},
        {"a value missing", QByteArray(complete).replace("Top=30\n", "")},
        {"width not a number", QByteArray(complete).replace("Width=600", "Width=wide")},
        {"zero height", QByteArray(complete).replace("Height=400", "Height=0")},
        {"unknown window state", QByteArray(complete).replace("wsNormal", "wsSideways")},
        {"unknown position", QByteArray(complete).replace("poDesigned", "poNowhere")},
        {"another section", QByteArray(complete).replace("[frmMain]", "[frmOther]")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The window of the previous round wrote the file when it was destroyed, so a case without
        // a file has to start by removing it.
        QFile::remove(iniPath());
        if (c.content)
            writeFile(*c.content);
        const auto main = window();
        EXPECT_EQ(main->geometry(), Designed);
        EXPECT_FALSE(main->isMaximized());
    }
    writeFile(complete);
    EXPECT_EQ(window()->geometry(), QRect(20, 30, 600, 400)) << "the complete file, for contrast";
}

TEST_F(PlacementStoreTest, PlacementIsWrittenAtDestructionAndAppliedAgain)
{
    writeFile("[frmMain]\nStray=1\n[Other]\nKey=2\n");
    {
        const auto main = window();
        // The window is not shown here, so no frame is added and the four numbers are stored as
        // they are set.
        main->setGeometry(40, 60, 700, 450);
    }
    const QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.childGroups(), QStringList({"Columns", "frmMain"})) << "the file holds nothing else";
    EXPECT_EQ(ini.allKeys(), QStringList({"Columns/cxGrid_eMailAlarms", "Columns/cxGrid_eMailMsg", "frmMain/Height",
                                          "frmMain/Left", "frmMain/Position", "frmMain/Top", "frmMain/Width",
                                          "frmMain/WindowState"}));
    EXPECT_EQ(ini.value("frmMain/Left").toInt(), 40);
    EXPECT_EQ(ini.value("frmMain/Top").toInt(), 60);
    EXPECT_EQ(ini.value("frmMain/Width").toInt(), 700);
    EXPECT_EQ(ini.value("frmMain/Height").toInt(), 450);
    EXPECT_EQ(window()->geometry(), QRect(40, 60, 700, 450));
}

// The offscreen platform frames a window with 2 pixels on every side.
TEST_F(PlacementStoreTest, StoredPlacementIsTheWindowsFrame)
{
    writeFile("[frmMain]\nHeight=400\nLeft=20\nPosition=poDesigned\nTop=30\nWidth=600\nWindowState=wsNormal\n");
    {
        const auto main = window();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        QCoreApplication::processEvents();
        EXPECT_EQ(main->frameGeometry(), QRect(20, 30, 600, 400));
        EXPECT_LT(main->geometry().height(), 400) << "the inside is smaller than the frame";
        // move() sets the corner of the frame, so 50 and 70 are stored unchanged. The size stays
        // the frame's 600 by 400, not the 596 by 396 inside it.
        main->move(50, 70);
    }
    const QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("frmMain/Left").toInt(), 50);
    EXPECT_EQ(ini.value("frmMain/Top").toInt(), 70);
    EXPECT_EQ(ini.value("frmMain/Width").toInt(), 600);
    EXPECT_EQ(ini.value("frmMain/Height").toInt(), 400);

    QFile::remove(iniPath());
    const auto designed = window();
    designed->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(designed.get()));
    QCoreApplication::processEvents();
    EXPECT_EQ(designed->frameGeometry(), TfrmMain::DesignedPlacement) << "the title bar is on the screen";
}

TEST_F(PlacementStoreTest, PlacementOffEveryScreenComesBackOntoTheNearestOne)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A rectangle larger than the screen is cut to it; the others keep their size and are at most
    // moved. QRect::right() is the last column inside, hence the + 1: on a screen with columns 0
    // to 799 the left edge becomes 200. Ten visible columns (-590 + 600) are too few to stay, 201
    // on the right are enough.
    const struct {
        const char *name;
        QRect stored;
        QRect placed;
    } cases[] = {
        {"far right", QRect(5000, 100, 600, 400), QRect(screen.right() + 1 - 600, 100, 600, 400)},
        {"above", QRect(50, -3000, 600, 400), QRect(50, screen.top(), 600, 400)},
        {"title bar above the top", QRect(50, -30, 600, 400), QRect(50, screen.top(), 600, 400)},
        {"left, a sliver showing", QRect(-590, 100, 600, 400), QRect(screen.left(), 100, 600, 400)},
        {"larger than the screen", QRect(-5000, -5000, 9000, 9000), screen},
        {"partly off, title bar reachable", QRect(screen.right() - 200, 100, 600, 400),
         QRect(screen.right() - 200, 100, 600, 400)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each arg() fills the lowest marker left, so the calls must follow the order of the keys:
        // height, left, top, width.
        writeFile(QStringLiteral("[frmMain]\nHeight=%1\nLeft=%2\nPosition=poDesigned\nTop=%3\nWidth=%4\nWindowState=wsNormal\n")
                      .arg(c.stored.height())
                      .arg(c.stored.left())
                      .arg(c.stored.top())
                      .arg(c.stored.width())
                      .toLatin1());
        EXPECT_EQ(PlacementStore::onScreen(c.stored), c.placed);
        const auto main = window();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        QCoreApplication::processEvents();
        EXPECT_EQ(main->frameGeometry(), c.placed);
    }
}

TEST_F(PlacementStoreTest, MaximisedWindowKeepsItsNormalBounds)
{
    QRect frame;
    {
        const auto main = window();
        main->setGeometry(40, 60, 700, 450);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        // Taken while the window is still normal, because the second window must come back to this
        // frame: QRect(38, 58, 704, 454) around the geometry set above.
        frame = main->frameGeometry();
        main->showMaximized();
        ASSERT_TRUE(main->isMaximized());
    }
    const auto main = window();
    EXPECT_TRUE(main->windowState().testFlag(Qt::WindowMaximized));
    main->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(main->frameGeometry(), frame);
    EXPECT_EQ(main->geometry(), QRect(40, 60, 700, 450));
}

TEST_F(PlacementStoreTest, MinimisedWindowIsStoredAsNormal)
{
    {
        const auto main = window();
        main->setGeometry(40, 60, 700, 450);
        main->showMinimized();
    }
    // The minimised state is dropped on the way through the file, but the bounds set before
    // minimising are kept.
    const auto main = window();
    EXPECT_EQ(main->windowState(), Qt::WindowNoState);
    main->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(main->geometry(), QRect(40, 60, 700, 450));
}

}  // namespace
