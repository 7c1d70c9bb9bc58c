/*
 * Runs the program as a child process and gathers its standard error, so tests can wait for it,
 * end it and read its log. The constructor starts it; while a test waits, new output moves into
 * m_log. log() fetches the rest, and linesOf() picks one role's lines out of that text.
 */
#include "headlessprocess.h"

#include <QRegularExpression>

#include <csignal>

HeadlessProcess::HeadlessProcess(const QString &program, const QString &configDir,
                                 const QProcessEnvironment &environment, const QStringList &arguments)
{
    m_process.setProgram(program);
    m_process.setArguments(QStringList{QStringLiteral("--headless"), QStringLiteral("--config-dir"), configDir} + arguments);
    m_process.setWorkingDirectory(configDir);
    QProcessEnvironment full = QProcessEnvironment::systemEnvironment();
    // Removed before the caller's variables go in, so a test can still set either one through
    // environment.
    full.remove(QStringLiteral("DISPLAY"));
    full.remove(QStringLiteral("QT_QPA_PLATFORM"));
    full.insert(environment);
    m_process.setProcessEnvironment(full);
    m_process.start();
}

HeadlessProcess::~HeadlessProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(ExitTimeoutMs);
    }
}

bool HeadlessProcess::waitForExit()
{
    return waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, ExitTimeoutMs);
}

void HeadlessProcess::terminate()
{
    ::kill(pid_t(m_process.processId()), SIGTERM);
}

int HeadlessProcess::exitCode() const
{
    // After a crash or a signal QProcess has no meaningful exit code, hence the check of the
    // status first.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString HeadlessProcess::log()
{
    collect();
    // Decoded as a whole each time, since one read may end in the middle of a multi-byte
    // character.
    return QString::fromUtf8(m_log);
}

void HeadlessProcess::collect()
{
    m_log += m_process.readAllStandardError();
}

QStringList linesOf(const QString &log, const QString &role)
{
    // "2026-03-14 09:30:00 [mail] done" gives "done" for the role "mail".
    static const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[([^\]]+)\] (.*)$)"),
                                         QRegularExpression::MultilineOption);
    QStringList texts;
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const auto match = it.next();
        if (match.captured(1) == role)
            texts << match.captured(2);
    }
    return texts;
}
