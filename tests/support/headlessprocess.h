#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

// The program run as a process with --headless on a configuration folder, without a display.
// Killed when destroyed, if it still runs.
class HeadlessProcess {
public:
    static constexpr int ExitTimeoutMs = 15000;

    // environment: variables set for the program on top of the test's own (LC_ALL, say);
    // arguments: more of the program's options.
    HeadlessProcess(const QString &program, const QString &configDir,
                    const QProcessEnvironment &environment = QProcessEnvironment(), const QStringList &arguments = {});
    ~HeadlessProcess();
    HeadlessProcess(const HeadlessProcess &) = delete;
    HeadlessProcess &operator=(const HeadlessProcess &) = delete;

    // Serves the event loop (servers of the test may live in this process) until done() or the
    // time-out; what the program wrote meanwhile is collected.
    template <typename Done> bool waitUntil(Done &&done, int timeoutMs);
    bool waitForExit();
    void terminate();
    // The exit code, or -1 when the program did not end normally.
    int exitCode() const;
    // Everything the program wrote to standard error so far.
    QString log();

private:
    void collect();

    QProcess m_process;
    QByteArray m_log;
};

// The log lines of one role ("progress", "mail state", ...), without their timestamps.
QStringList linesOf(const QString &log, const QString &role);

template <typename Done> bool HeadlessProcess::waitUntil(Done &&done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QTest::qWait(20);
        collect();
    }
    return done();
}
