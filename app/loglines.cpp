#include "app/loglines.h"

#include <cstdio>

namespace {

constexpr int ClockPanel = 7;
constexpr int CountdownPanel = 4;

QString minuteOf(const QString &remaining)
{
    return remaining.left(5);  // "hh:mm" of "hh:mm:ss"
}

}  // namespace

LineWriter standardError()
{
    return [](const QString &line) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
    };
}

const char *LogStatusSink::roleOf(int panel)
{
    static constexpr const char *Roles[] = {"progress",  "connection",       "mail state", "count",
                                            "countdown", "processing state", "panel 6",    "clock"};
    return panel >= 0 && panel < 8 ? Roles[panel] : "panel";
}

void LogStatusSink::ShowStatus(const QString &text, int panel)
{
    if (panel == ClockPanel || text == m_last.at(panel))
        return;
    const bool sameMinute = panel == CountdownPanel && !m_last.at(panel).isEmpty() && minuteOf(text) == minuteOf(m_last.at(panel));
    m_last.at(panel) = text;
    if (sameMinute)
        return;
    m_write(QStringLiteral("%1 [%2] %3")
                .arg(m_clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QLatin1String(roleOf(panel)), text));
}

void LogNotifier::showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text)
{
    QString lines = text;
    lines.replace(u'\r', u'\n');
    m_write(QStringLiteral("%1: %2: %3")
                .arg(QLatin1String(kind == MessageBoxKind::Warning ? "warning" : "error"), caption, lines));
}
