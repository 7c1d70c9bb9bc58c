#pragma once

#include "app/appcore.h"
#include "store/services.h"

#include <QSocketNotifier>
#include <QString>
#include <array>
#include <cstdio>
#include <memory>

// Status texts as log lines: one line when a panel's text changes, with a timestamp and the
// panel's role. The clock panel is not logged; the countdown only when its minute changes.
class LogStatusSink final : public StatusSink {
public:
    explicit LogStatusSink(const Clock &clock, std::FILE *out = stderr) : m_clock(clock), m_out(out) {}
    void ShowStatus(const QString &text, int panel) override;
    void SetBusyCursor(bool) override {}

    static const char *roleOf(int panel);

private:
    const Clock &m_clock;
    std::FILE *m_out;
    std::array<QString, 8> m_last;
};

// Message boxes as log lines; nobody is there to press OK.
class LogNotifier final : public Notifier {
public:
    explicit LogNotifier(std::FILE *out = stderr) : m_out(out) {}
    void showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text) override;

private:
    std::FILE *m_out;
};

// Runs the program without a window: the same start-up, countdown and cycles, no message list.
// SIGTERM and SIGINT run the close step and end the program with exit code 0.
class HeadlessRunner {
public:
    explicit HeadlessRunner(const QString &configDir);
    ~HeadlessRunner();
    // Runs the event loop; returns the program's exit code.
    int exec();

private:
    void stopOnSignal();
    // The close step, once no mail step waits on the server; then the program ends.
    void stop();

    SystemClock m_clock;
    LogStatusSink m_status{m_clock};
    LogNotifier m_notifier;
    AppCore m_core;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};
