#pragma once

#include "store/services.h"

#include <QStatusBar>
#include <array>

class PanelFrame;

// The main window's eight-panel status bar; also the application-wide busy cursor.
//
// A panel is as wide as its layout says, or as its longest text in the bar's font when that is
// wider, and grows when a text needs more; the clock takes the rest. Only a window too narrow for
// the bar narrows panels, the progress panel first, and a panel's whole text is its tooltip. A menu hint shows in panel 0 while its entry is highlighted, the other panels stay.
class StatusBar final : public QStatusBar, public StatusSink {
    Q_OBJECT

public:
    static constexpr int PanelCount = StatusPanelCount;

    explicit StatusBar(QWidget *parent = nullptr);
    ~StatusBar() override;

    void ShowStatus(const QString &text, StatusPanel panel) override;
    void SetPanelText(const QString &text, StatusPanel panel) override;
    void SetPanelToolTip(const QString &text, StatusPanel panel) override;
    void SetBusyCursor(bool busy) override;

    // The hint of a highlighted menu entry in panel 0; an empty one gives the panel its text back.
    void showHint(const QString &hint);

    // The panel's own text (not a hint over it).
    QString panelText(StatusPanel panel) const;
    QString panelToolTip(StatusPanel panel) const;
    // The text the panel shows now, and its width.
    QString shownText(StatusPanel panel) const;
    int panelWidth(StatusPanel panel) const;

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
    // The width a panel wants: its layout's, or its longest text's.
    void fitWidth(int panel);
    void fitWidths();
    void placePanels();

    std::array<PanelFrame *, PanelCount> m_panels{};
    std::array<QString, PanelCount> m_texts;
    std::array<int, PanelCount> m_widest{};  // the widest text a panel has had, in pixels
    std::array<int, PanelCount> m_wanted{};
    QString m_hint;
    bool m_busy = false;
};
