#include "app/statusbar.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

TEST(StatusBar, PanelsStartWithTheirTextsAndWidths)
{
    StatusBar bar;
    const QStringList start = {"", "offline", "", "", "--", "", "", ""};
    for (int panel = 0; panel < StatusBar::PanelCount; ++panel)
        EXPECT_EQ(bar.panelText(panel), start[panel]) << "panel " << panel;
    bar.ShowStatus(QStringLiteral("M = 1"), 2);
    bar.SetPanelText(QStringLiteral("clock"), 7);
    EXPECT_EQ(bar.panelText(2), QStringLiteral("M = 1"));
    EXPECT_EQ(bar.panelText(7), QStringLiteral("clock"));
}

TEST(StatusBar, OneFalseEndsAnyNumberOfBusyCalls)
{
    StatusBar bar;
    bar.SetBusyCursor(true);
    bar.SetBusyCursor(true);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    bar.SetBusyCursor(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    bar.SetBusyCursor(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
