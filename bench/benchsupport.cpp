/*
 * Locates the benchmark data, opens installations and measures this process's memory for the
 * benchmarks. The data paths are all built on dataDir(), so an unset VARNEX_BENCH_DATA ends in an
 * exception at the first lookup. A Connection gives its data module a notifier that throws, and
 * readFile() throws too, so broken data stops a run instead of being timed. The memory figures
 * come from Linux's /proc, so residency() and resetPeak() need that system.
 */
#include "benchsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <stdexcept>

namespace Bench {

QString dataDir()
{
    const QString dir = qEnvironmentVariable("VARNEX_BENCH_DATA");
    if (dir.isEmpty())
        throw std::runtime_error("VARNEX_BENCH_DATA is not set (scripts/bench makes the data folder)");
    return dir;
}

QString dataFile(const QString &relative)
{
    return QDir(dataDir()).filePath(relative);
}

QString installation(const QString &name)
{
    return dataFile(QStringLiteral("install/") + name);
}

bool hasInstallation(const QString &name)
{
    return QFileInfo::exists(QDir(installation(name)).filePath(QStringLiteral("installation.ini")));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("cannot read " + path).toStdString());
    return file.readAll();
}

QStringList alarmBodies(int lines)
{
    const QByteArray text = readFile(dataFile(QStringLiteral("alarm-bodies/lines-%1.txt").arg(lines)));
    return QString::fromUtf8(text).split(QLatin1Char(BodySeparator), Qt::SkipEmptyParts);
}

void ThrowingNotifier::showMessageBox(MessageBoxKind, const QString &caption, const QString &text)
{
    throw std::runtime_error((caption + QStringLiteral(": ") + text).toStdString());
}

namespace {
QString nextConnectionName()
{
    // Qt keeps SQL connections by name for the whole process, so two Connection objects need
    // different names; the first is bench-1.
    static std::atomic<int> count{0};
    return QStringLiteral("bench-%1").arg(++count);
}
}  // namespace

// The module is declared after the options and the notifier, so both exist before it is built and
// outlive it.
Connection::Connection(const QString &installationName)
    : m_module(installation(installationName), m_options, m_notifier, nextConnectionName())
{
    m_module.DataModuleCreate();
}

Residency residency()
{
    const QString status = QString::fromLatin1(readFile(QStringLiteral("/proc/self/status")));
    const auto kilobytes = [&](const char *field) {
        const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(field)),
                                      QRegularExpression::MultilineOption);
        return line.match(status).captured(1).toLongLong();
    };
    return {kilobytes("VmRSS"), kilobytes("VmHWM")};
}

void resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
        throw std::runtime_error("cannot reset the peak resident memory (/proc/self/clear_refs)");
}

}  // namespace Bench
