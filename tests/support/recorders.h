#pragma once

#include "store/services.h"

#include <QList>
#include <QString>
#include <array>

// Test doubles for the small service interfaces: they record what the code under test showed.

struct RecordedBox {
    MessageBoxKind kind;
    QString caption;
    QString text;
};

class RecordingNotifier final : public Notifier {
public:
    void showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text) override
    {
        boxes.append({kind, caption, text});
    }
    QList<RecordedBox> boxes;
};

class RecordingStatus final : public StatusSink {
public:
    void ShowStatus(const QString &text, StatusPanel panel) override
    {
        m_texts.at(int(panel)) = text;
        history.append({panel, text});
    }
    void SetPanelToolTip(const QString &text, StatusPanel panel) override { m_toolTips.at(int(panel)) = text; }
    void SetBusyCursor(bool busy) override { this->busy = busy; }

    // The panel's text and tooltip now.
    QString text(StatusPanel panel) const { return m_texts.at(int(panel)); }
    QString toolTip(StatusPanel panel) const { return m_toolTips.at(int(panel)); }
    // The texts a panel showed, in order.
    QStringList textsOf(StatusPanel panel) const
    {
        QStringList texts;
        for (const auto &entry : history) {
            if (entry.first == panel)
                texts << entry.second;
        }
        return texts;
    }

    QList<QPair<StatusPanel, QString>> history;
    bool busy = false;

private:
    std::array<QString, StatusPanelCount> m_texts;
    std::array<QString, StatusPanelCount> m_toolTips;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 14), QTime(9, 30, 0))) : current(start) {}
    QDateTime now() const override { return current; }
    void advanceMs(qint64 ms) { current = current.addMSecs(ms); }
    QDateTime current;
};
