/*
 * Checks the texts, widths and tooltips of the status bar's panels and its busy cursor. Text set
 * on a panel can change the layout, so the width tests run the event loop before they measure. The
 * cursor belongs to the whole application, so its test must end with none set.
 */
#include "app/statusbar.h"

#include <QApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

TEST(StatusBar, PanelsStartWithTheirTextsAndWidths)
{
    StatusBar bar;
    // Indexed by panel number, so the list needs an entry for every panel up to PanelCount.
    const QStringList start = {"", "offline", "", "", "--", "", "", ""};
    for (int panel = 0; panel < StatusBar::PanelCount; ++panel)
        EXPECT_EQ(bar.panelText(StatusPanel(panel)), start[panel]) << "panel " << panel;
    bar.ShowStatus(QStringLiteral("M = 1"), StatusPanel::MailState);
    bar.SetPanelText(QStringLiteral("clock"), StatusPanel::Clock);
    EXPECT_EQ(bar.panelText(StatusPanel::MailState), QStringLiteral("M = 1"));
    EXPECT_EQ(bar.panelText(StatusPanel::Clock), QStringLiteral("clock"));
}

TEST(StatusBar, PanelsAreAtLeastAsWideAsTheirLongestTextsAndShowThemWholeAsTooltips)
{
    StatusBar bar;
    bar.resize(879, 20);
    bar.show();
    QCoreApplication::processEvents();
    // The proportions of the layout stay where the texts fit.
    EXPECT_EQ(bar.panelWidth(StatusPanel::Progress), 250);
    EXPECT_EQ(bar.panelWidth(StatusPanel::Spare), 30);
    const struct {
        StatusPanel panel;
        const char *text;
    } texts[] = {
        {StatusPanel::Connection, "No messages on server"}, {StatusPanel::Connection, "offline"},
        {StatusPanel::MailState, "M = 10"}, {StatusPanel::Remaining, "00:04:12"}, {StatusPanel::ProcessState, "P = 7"},
        {StatusPanel::MessageCount, "1234567890123"},  // wider than its panel was: the panel grows
    };
    for (const auto &t : texts) {
        SCOPED_TRACE(t.text);
        bar.ShowStatus(QString::fromLatin1(t.text), t.panel);
        QCoreApplication::processEvents();
        // The panels are found by object name, "panel" and the number of the enum value, so
        // renaming or reordering them breaks this lookup.
        const QWidget *panel = bar.findChild<QWidget *>(QStringLiteral("panel%1").arg(int(t.panel)));
        ASSERT_NE(panel, nullptr);
        // Four pixels are asked for beyond the bare text width, so that the text is not cut at the
        // panel's edges.
        EXPECT_GE(panel->width(), panel->fontMetrics().horizontalAdvance(QString::fromLatin1(t.text)) + 4);
        EXPECT_EQ(panel->toolTip(), QString::fromLatin1(t.text));
    }
    const QWidget *clock = bar.findChild<QWidget *>(QStringLiteral("panel7"));
    // The clock must have room for a full date and time although no text was set on it here.
    EXPECT_GE(clock->width(), clock->fontMetrics().horizontalAdvance(QStringLiteral("Tue, 09 Feb 2016 03:04:05 pm")));

    // Too narrow for the bar: the progress panel gives way first.
    bar.resize(700, 20);
    QCoreApplication::processEvents();
    // The missing width is taken from the progress panel, while the connection panel still holds
    // its longest text.
    EXPECT_LT(bar.panelWidth(StatusPanel::Progress), 250);
    EXPECT_GE(bar.panelWidth(StatusPanel::Connection), bar.findChild<QWidget *>(QStringLiteral("panel1"))->fontMetrics().horizontalAdvance(
                                     QStringLiteral("No messages on server")));
    bar.resize(879, 20);

    // A font twice the size: the panels are wide enough again.
    QFont large = bar.font();
    large.setPointSizeF(large.pointSizeF() * 2);
    bar.setFont(large);
    // The bar is widened as well, so a lack of room cannot be what keeps a panel narrow.
    bar.resize(1600, 40);
    QCoreApplication::processEvents();
    const QWidget *connection = bar.findChild<QWidget *>(QStringLiteral("panel1"));
    EXPECT_GE(connection->width(), connection->fontMetrics().horizontalAdvance(QStringLiteral("No messages on server")));
}

// Qt keeps override cursors on a stack, where two set calls would normally need two restores. Here
// one false clears both, and a further false does nothing.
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
