#pragma once

#include "store/services.h"

#include <QString>
#include <array>
#include <functional>

// Where finished log lines go: standard error without a window, the run log with one.
using LineWriter = std::function<void(const QString &line)>;

// Syslog priorities, as a service manager's journal reads them from a "<3>" before a line.
enum class JournalPriority { None = -1, Critical = 2, Error = 3, Info = 6, Debug = 7 };

// Writes lines to standard error, each flushed at once; with a priority, each line begins with it.
LineWriter standardError(JournalPriority priority = JournalPriority::None);

// The program's log messages on standard error, each with the priority of its type. This
// program logs what failed as warnings, so warnings and critical messages are errors there.
class JournalMessages {
public:
    JournalMessages();
    ~JournalMessages();
    JournalMessages(const JournalMessages &) = delete;
    JournalMessages &operator=(const JournalMessages &) = delete;

    static JournalPriority priorityOf(QtMsgType type);

private:
    QtMessageHandler m_previous;
};

// Status texts as log lines: one line when a panel's text changes, with a timestamp and the
// panel's role. The clock panel is not logged; the countdown only when its minute changes.
class LogStatusSink final : public StatusSink {
public:
    LogStatusSink(const Clock &clock, LineWriter write) : m_clock(clock), m_write(std::move(write)) {}
    void ShowStatus(const QString &text, StatusPanel panel) override;
    void SetBusyCursor(bool) override {}

    static const char *roleOf(StatusPanel panel);

private:
    const Clock &m_clock;
    LineWriter m_write;
    std::array<QString, StatusPanelCount> m_last;
};

// Message boxes as log lines.
class LogNotifier final : public Notifier {
public:
    explicit LogNotifier(LineWriter write) : m_write(std::move(write)) {}
    void showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text) override;

private:
    LineWriter m_write;
};

// Status texts shown and logged.
class TeeStatus final : public StatusSink {
public:
    TeeStatus(StatusSink &shown, StatusSink &logged) : m_shown(shown), m_logged(logged) {}
    void ShowStatus(const QString &text, StatusPanel panel) override
    {
        m_logged.ShowStatus(text, panel);
        m_shown.ShowStatus(text, panel);
    }
    void SetPanelText(const QString &text, StatusPanel panel) override
    {
        m_logged.SetPanelText(text, panel);
        m_shown.SetPanelText(text, panel);
    }
    void SetPanelToolTip(const QString &text, StatusPanel panel) override { m_shown.SetPanelToolTip(text, panel); }
    void SetBusyCursor(bool busy) override { m_shown.SetBusyCursor(busy); }

private:
    StatusSink &m_shown;
    StatusSink &m_logged;
};

// Message boxes logged, then shown.
class TeeNotifier final : public Notifier {
public:
    TeeNotifier(Notifier &shown, Notifier &logged) : m_shown(shown), m_logged(logged) {}
    void showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text) override
    {
        m_logged.showMessageBox(kind, caption, text);
        m_shown.showMessageBox(kind, caption, text);
    }

private:
    Notifier &m_shown;
    Notifier &m_logged;
};
