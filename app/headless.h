#pragma once

#include "app/appcore.h"
#include "app/loglines.h"
#include "app/metricsendpoint.h"
#include "app/servicenotifier.h"
#include "store/services.h"

#include <QSocketNotifier>
#include <QString>
#include <memory>

// Runs the program without a window: the same start-up, countdown and cycles, no message list.
// SIGTERM and SIGINT ask for the close step; once it is done the program ends with exit code 0.
// A service manager is told when the cycles run, the outcome of every check, and when the close
// step begins.
// Failures go to standard error with the journal's error priority, status lines without one.
class HeadlessRunner {
public:
    // metricsAddress, when not empty, overrides [Metrics] Listen of installation.ini.
    explicit HeadlessRunner(const QString &configDir, QString metricsAddress = {});
    ~HeadlessRunner();
    // Runs the event loop; returns the program's exit code.
    int exec();

private:
    void stopOnSignal();
    // Serves the metrics where the command line or installation.ini says; logs why it cannot.
    void serveMetrics();

    SystemClock m_clock;
    LogStatusSink m_status{m_clock, standardError()};
    JournalMessages m_journal;
    // A box in the headless program is a failure: the program ends, or a cycle stopped.
    LogNotifier m_notifier{standardError(JournalPriority::Error)};
    AppCore m_core;
    ServiceNotifier m_service;
    QString m_metricsAddress;
    std::unique_ptr<MetricsEndpoint> m_metrics;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
};
