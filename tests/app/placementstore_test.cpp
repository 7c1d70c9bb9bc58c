#include "app/mainwindow.h"
#include "app/placementstore.h"

#include <QFile>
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
        main->setGeometry(40, 60, 700, 450);
    }
    const QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.childGroups(), QStringList({"frmMain"})) << "the file holds nothing else";
    EXPECT_EQ(ini.allKeys(), QStringList({"frmMain/Height", "frmMain/Left", "frmMain/Position", "frmMain/Top",
                                          "frmMain/Width", "frmMain/WindowState"}));
    EXPECT_EQ(ini.value("frmMain/Left").toInt(), 40);
    EXPECT_EQ(ini.value("frmMain/Top").toInt(), 60);
    EXPECT_EQ(ini.value("frmMain/Width").toInt(), 700);
    EXPECT_EQ(ini.value("frmMain/Height").toInt(), 450);
    EXPECT_EQ(window()->geometry(), QRect(40, 60, 700, 450));
}

TEST_F(PlacementStoreTest, MaximisedWindowKeepsItsNormalBounds)
{
    {
        const auto main = window();
        main->setGeometry(40, 60, 700, 450);
        main->showMaximized();
        ASSERT_TRUE(main->isMaximized());
    }
    const auto main = window();
    EXPECT_TRUE(main->windowState().testFlag(Qt::WindowMaximized));
    main->showNormal();
    EXPECT_EQ(main->geometry(), QRect(40, 60, 700, 450));
}

TEST_F(PlacementStoreTest, MinimisedWindowIsStoredAsNormal)
{
    {
        const auto main = window();
        main->setGeometry(40, 60, 700, 450);
        main->showMinimized();
    }
    const auto main = window();
    EXPECT_EQ(main->windowState(), Qt::WindowNoState);
    EXPECT_EQ(main->geometry(), QRect(40, 60, 700, 450));
}

}  // namespace
