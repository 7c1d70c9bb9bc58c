#include "app/statusbar.h"

#include <QGuiApplication>

namespace {

struct PanelLayout {
    int width;  // 0: takes the width the others leave
    Qt::Alignment alignment;
    const char *initialText;
};

constexpr PanelLayout Panels[StatusBar::PanelCount] = {
    {250, Qt::AlignLeft | Qt::AlignVCenter, ""}, // progress
    {50, Qt::AlignCenter, "offline"},            // POP3 connection
    {50, Qt::AlignCenter, ""},                   // mail cycle state
    {50, Qt::AlignCenter, ""},                   // message count
    {50, Qt::AlignCenter, "--"},                 // countdown
    {50, Qt::AlignCenter, ""},                   // processing cycle state
    {30, Qt::AlignCenter, ""},                   // unused
    {0, Qt::AlignCenter, ""},                    // clock
};

constexpr int BarHeight = 20;

}  // namespace

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    setFixedHeight(BarHeight);
    for (int panel = 0; panel < PanelCount; ++panel) {
        auto *label = new QLabel(QString::fromLatin1(Panels[panel].initialText), this);
        label->setAlignment(Panels[panel].alignment);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (Panels[panel].width > 0) {
            label->setFixedWidth(Panels[panel].width);
            addWidget(label);
        } else {
            addWidget(label, 1);
        }
        m_panels[panel] = label;
    }
}

StatusBar::~StatusBar()
{
    SetBusyCursor(false);
}

void StatusBar::SetPanelText(const QString &text, int panel)
{
    m_panels.at(panel)->setText(text);
}

void StatusBar::SetPanelToolTip(const QString &text, int panel)
{
    m_panels.at(panel)->setToolTip(text);
}

void StatusBar::ShowStatus(const QString &text, int panel)
{
    SetPanelText(text, panel);
    // Shown at once: the caller may go on to wait on the network or the database.
    repaint();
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
