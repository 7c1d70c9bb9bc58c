#pragma once

#include "store/services.h"

#include <QLabel>
#include <QStatusBar>
#include <array>

// The main window's eight-panel status bar; also the application-wide busy cursor.
class StatusBar final : public QStatusBar, public StatusSink {
    Q_OBJECT

public:
    static constexpr int PanelCount = 8;

    explicit StatusBar(QWidget *parent = nullptr);
    ~StatusBar() override;

    void ShowStatus(const QString &text, int panel) override;
    void SetPanelText(const QString &text, int panel) override;
    void SetPanelToolTip(const QString &text, int panel) override;
    void SetBusyCursor(bool busy) override;

    QString panelText(int panel) const { return m_panels.at(panel)->text(); }
    QString panelToolTip(int panel) const { return m_panels.at(panel)->toolTip(); }

private:
    std::array<QLabel *, PanelCount> m_panels{};
    bool m_busy = false;
};
