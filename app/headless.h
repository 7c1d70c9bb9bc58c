#pragma once

#include "app/appcore.h"
#include "app/loglines.h"
#include "store/services.h"

#include <QSocketNotifier>
#include <QString>
#include <memory>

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
    LogStatusSink m_status{m_clock, standardError()};
    LogNotifier m_notifier{standardError()};
    AppCore m_core;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};
