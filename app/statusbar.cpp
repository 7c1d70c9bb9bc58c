#include "app/statusbar.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>
#include <initializer_list>
#include <numeric>

namespace {

struct PanelLayout {
    int width;  // 0: takes the width the others leave
    Qt::Alignment alignment;
    const char *initialText;
    // The longest texts the panel shows, so that it is wide enough for them from the start.
    std::initializer_list<const char *> longestTexts;
};

const PanelLayout Panels[StatusBar::PanelCount] = {
    {250, Qt::AlignLeft | Qt::AlignVCenter, "", {}},                            // progress
    {50, Qt::AlignCenter, "offline", {"No messages on server", "offline"}},    // POP3 connection
    {50, Qt::AlignCenter, "", {"M = 88"}},                                      // mail cycle state
    {50, Qt::AlignCenter, "", {"88888"}},                                       // message count
    {50, Qt::AlignCenter, "--", {"88:88:88"}},                                  // countdown
    {50, Qt::AlignCenter, "", {"P = 8"}},                                       // processing cycle state
    {30, Qt::AlignCenter, "", {}},                                              // unused
    {0, Qt::AlignCenter, "", {"Wed, 28 Sep 2026 12:59:59 pm"}},                 // clock
};

constexpr int BarHeight = 20;
constexpr int ProgressPanel = int(StatusPanel::Progress);
constexpr int ClockPanel = int(StatusPanel::Clock);
constexpr int TextPadding = 8;  // inside the panel's frame, both sides together
constexpr int PanelSpacing = 2;
// In a window too narrow for the bar, panels give way down to these widths: first the progress
// panel (its texts are cut anyway), then the clock, then the others alike.
constexpr int LeastProgressWidth = 60;
constexpr int LeastClockWidth = 60;
constexpr int LeastWidth = 16;

}  // namespace

// One panel: a sunken frame with one line of text, cut with an ellipsis when it does not fit.
class PanelFrame final : public QFrame {
public:
    PanelFrame(Qt::Alignment alignment, QWidget *parent) : QFrame(parent), m_alignment(alignment)
    {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }

    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        if (m_details.isEmpty())
            setToolTip(text);
        update();
    }
    QString text() const { return m_text; }

    // Details that stand as the tooltip instead of the full text, until they are cleared.
    void setDetails(const QString &details)
    {
        m_details = details;
        setToolTip(details.isEmpty() ? m_text : details);
    }

    // The width the text needs inside the frame.
    int widthFor(const QString &text) const
    {
        return fontMetrics().horizontalAdvance(text) + 2 * frameWidth() + TextPadding;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QFrame::paintEvent(event);
        QPainter painter(this);
        const QRect area = contentsRect().adjusted(TextPadding / 2, 0, -TextPadding / 2, 0);
        painter.drawText(area, int(m_alignment), fontMetrics().elidedText(m_text, Qt::ElideRight, area.width()));
    }

private:
    Qt::Alignment m_alignment;
    QString m_text;
    QString m_details;
};

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    fitHeight();
    // The panels are placed by placePanels(), not by the bar's layout, which cannot say which
    // panel gives way first.
    for (int panel = 0; panel < PanelCount; ++panel) {
        auto *widget = new PanelFrame(Panels[panel].alignment, this);
        widget->setObjectName(QStringLiteral("panel%1").arg(panel));
        m_panels[panel] = widget;
        m_texts[panel] = QString::fromLatin1(Panels[panel].initialText);
        widget->setText(m_texts[panel]);
    }
    fitWidths();
}

StatusBar::~StatusBar()
{
    SetBusyCursor(false);
}

void StatusBar::fitHeight()
{
    // The designed height, or more for a font that needs it.
    setFixedHeight(std::max(BarHeight, fontMetrics().height() + 6));
}

void StatusBar::fitWidth(int panel)
{
    int width = std::max(Panels[panel].width, m_widest[panel]);
    for (const char *text : Panels[panel].longestTexts)
        width = std::max(width, m_panels[panel]->widthFor(QString::fromLatin1(text)));
    m_wanted[panel] = width;
}

void StatusBar::fitWidths()
{
    for (int panel = 0; panel < PanelCount; ++panel) {
        // The progress panel takes texts of any length: it keeps its width and cuts them.
        m_widest[panel] = panel == ProgressPanel ? 0 : m_panels[panel]->widthFor(m_texts[panel]);
        fitWidth(panel);
    }
    placePanels();
}

void StatusBar::placePanels()
{
    // Room left of the size grip.
    const int gripWidth = isSizeGripEnabled() ? style()->pixelMetric(QStyle::PM_SizeGripSize, nullptr, this) : 0;
    const int available = width() - gripWidth - PanelSpacing * PanelCount;
    std::array<int, PanelCount> widths = m_wanted;
    const int wanted = std::accumulate(widths.cbegin(), widths.cend(), 0);
    int missing = wanted - available;
    const auto giveWay = [&](int panel, int least) {
        const int given = std::clamp(widths[panel] - least, 0, std::max(missing, 0));
        widths[panel] -= given;
        missing -= given;
    };
    giveWay(ProgressPanel, LeastProgressWidth);
    giveWay(ClockPanel, LeastClockWidth);
    // Then every other panel alike.
    while (missing > 0) {
        bool gave = false;
        for (int panel = 1; panel < ClockPanel && missing > 0; ++panel) {
            if (widths[panel] > LeastWidth) {
                --widths[panel];
                --missing;
                gave = true;
            }
        }
        if (!gave)
            break;
    }
    // The clock takes what is left.
    widths[ClockPanel] += std::max(0, -missing);
    int left = 0;
    for (int panel = 0; panel < PanelCount; ++panel) {
        m_panels[panel]->setGeometry(left, 0, widths[panel], height());
        left += widths[panel] + PanelSpacing;
    }
}

void StatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    placePanels();
}

void StatusBar::changeEvent(QEvent *event)
{
    QStatusBar::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitHeight();
        fitWidths();
    }
}

void StatusBar::SetPanelText(const QString &text, StatusPanel which)
{
    const int panel = int(which);
    m_texts.at(panel) = text;
    if (panel != ProgressPanel && m_panels[panel]->widthFor(text) > m_widest[panel]) {
        m_widest[panel] = m_panels[panel]->widthFor(text);
        fitWidth(panel);
        placePanels();
    }
    if (panel != ProgressPanel || m_hint.isEmpty())
        m_panels[panel]->setText(text);
}

void StatusBar::SetPanelToolTip(const QString &text, StatusPanel panel)
{
    m_panels.at(int(panel))->setDetails(text);
}

void StatusBar::ShowStatus(const QString &text, StatusPanel panel)
{
    SetPanelText(text, panel);
    // Shown at once: the caller may go on to wait on the network or the database.
    repaint();
}

void StatusBar::showHint(const QString &hint)
{
    m_hint = hint;
    m_panels[ProgressPanel]->setText(hint.isEmpty() ? m_texts[ProgressPanel] : hint);
}

QString StatusBar::panelText(StatusPanel panel) const
{
    return m_texts.at(int(panel));
}

QString StatusBar::panelToolTip(StatusPanel panel) const
{
    return m_panels.at(int(panel))->toolTip();
}

QString StatusBar::shownText(StatusPanel panel) const
{
    return m_panels.at(int(panel))->text();
}

int StatusBar::panelWidth(StatusPanel panel) const
{
    return m_panels.at(int(panel))->width();
}

void StatusBar::SetBusyCursor(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}
