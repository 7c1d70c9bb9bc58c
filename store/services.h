#pragma once

#include <QDateTime>
#include <QString>

// Small interfaces through which the cycles reach the outside world, so that the window, the
// headless runner and the tests can each supply their own.

// The eight panels of the status bar, numbered 0 to 7 from the left, by what each shows.
enum class StatusPanel {
    Progress = 0,      // one-line progress texts: the start-up countdown, the mail cycle, capture
    Connection = 1,    // "online" or "offline", and "No messages on server"
    MailState = 2,     // "M = " and the mail cycle's state
    MessageCount = 3,  // the count of the last check
    Remaining = 4,     // the time left until the next check
    ProcessState = 5,  // "P = " and the processing cycle's state
    Spare = 6,         // nothing writes it
    Clock = 7,
};
inline constexpr int StatusPanelCount = 8;

// The eight-panel status bar.
class StatusSink {
public:
    virtual ~StatusSink() = default;
    // Sets the panel's text and shows it at once, before returning.
    virtual void ShowStatus(const QString &text, StatusPanel panel) = 0;
    // Sets the panel's text; it shows when the bar next paints (the clock needs no more).
    virtual void SetPanelText(const QString &text, StatusPanel panel) { ShowStatus(text, panel); }
    // Sets the panel's tooltip: the details behind its text. An empty text removes it. A sink
    // without tooltips ignores it.
    virtual void SetPanelToolTip(const QString &text, StatusPanel panel)
    {
        Q_UNUSED(text);
        Q_UNUSED(panel);
    }
    // The application-wide busy cursor; calls are not counted.
    virtual void SetBusyCursor(bool busy) = 0;
};

enum class MessageBoxKind { Warning, Error };

// Modal message boxes with one OK button. Returns when the box has been closed.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;  // local date and time
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};
