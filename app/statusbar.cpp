#include "app/statusbar.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <initializer_list>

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
    {0, Qt::AlignCenter, "", {}},                                               // clock
};

constexpr int BarHeight = 20;
constexpr int TextPadding = 8;  // inside the panel's frame, both sides together

}  // namespace

// One panel: a sunken frame with one line of text, cut with an ellipsis when it does not fit.
class StatusPanel final : public QFrame {
public:
    StatusPanel(Qt::Alignment alignment, QWidget *parent) : QFrame(parent), m_alignment(alignment)
    {
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }

    // The panel's width when the bar has room for it; in a narrower window it gives way.
    void setWantedWidth(int width)
    {
        m_wanted = width;
        updateGeometry();
    }
    QSize sizeHint() const override { return {m_wanted > 0 ? m_wanted : QFrame::sizeHint().width(), BarHeight}; }
    QSize minimumSizeHint() const override { return {2 * frameWidth() + TextPadding, 0}; }

    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        setToolTip(text);
        update();
    }
    QString text() const { return m_text; }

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
    int m_wanted = 0;
};

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    fitHeight();
    for (int panel = 0; panel < PanelCount; ++panel) {
        auto *widget = new StatusPanel(Panels[panel].alignment, this);
        widget->setObjectName(QStringLiteral("panel%1").arg(panel));
        if (Panels[panel].width > 0)
            widget->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        addWidget(widget, Panels[panel].width > 0 ? 0 : 1);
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
    if (Panels[panel].width == 0)
        return;
    int width = std::max(Panels[panel].width, m_widest[panel]);
    for (const char *text : Panels[panel].longestTexts)
        width = std::max(width, m_panels[panel]->widthFor(QString::fromLatin1(text)));
    m_panels[panel]->setWantedWidth(width);
}

void StatusBar::fitWidths()
{
    for (int panel = 0; panel < PanelCount; ++panel) {
        // Panel 0 takes progress texts of any length: it keeps its width and cuts them.
        m_widest[panel] = panel == 0 ? 0 : m_panels[panel]->widthFor(m_texts[panel]);
        fitWidth(panel);
    }
}

void StatusBar::changeEvent(QEvent *event)
{
    QStatusBar::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitHeight();
        fitWidths();
    }
}

void StatusBar::SetPanelText(const QString &text, int panel)
{
    m_texts.at(panel) = text;
    if (panel != 0 && m_panels[panel]->widthFor(text) > m_widest[panel]) {
        m_widest[panel] = m_panels[panel]->widthFor(text);
        fitWidth(panel);
    }
    if (panel != 0 || m_hint.isEmpty())
        m_panels[panel]->setText(text);
}

void StatusBar::ShowStatus(const QString &text, int panel)
{
    SetPanelText(text, panel);
    // Shown at once: the caller may go on to wait on the network or the database.
    repaint();
}

void StatusBar::showHint(const QString &hint)
{
    m_hint = hint;
    m_panels[0]->setText(hint.isEmpty() ? m_texts[0] : hint);
}

QString StatusBar::panelText(int panel) const
{
    return m_texts.at(panel);
}

QString StatusBar::shownText(int panel) const
{
    return m_panels.at(panel)->text();
}

int StatusBar::panelWidth(int panel) const
{
    return m_panels.at(panel)->sizeHint().width();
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
