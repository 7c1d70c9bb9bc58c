/*
 * Turns Qt log messages, status texts and message boxes into lines of text. LogStatusSink and
 * LogNotifier hand theirs to the LineWriter they were given, while JournalMessages goes straight
 * to standardError with a priority taken from the message type. LogStatusSink remembers the last
 * text of a panel to leave out repeats.
 */
#include "app/loglines.h"

#include <cstdio>

namespace {

QString minuteOf(const QString &remaining)
{
    return remaining.left(5);  // "hh:mm" of "hh:mm:ss"
}

}  // namespace

LineWriter standardError(JournalPriority priority)
{
    return [priority](const QString &line) {
        if (priority == JournalPriority::None) {
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        } else {
            // Every line of a text carries the priority, so that none of it reads as information.
            for (const QString &part : line.split(u'\n'))
                std::fprintf(stderr, "<%d>%s\n", int(priority), part.toUtf8().constData());
        }
        std::fflush(stderr);
    };
}

JournalPriority JournalMessages::priorityOf(QtMsgType type)
{
    // A fatal message leaves the switch and shares the final return with values outside the enum.
    switch (type) {
    case QtDebugMsg:
        return JournalPriority::Debug;
    case QtInfoMsg:
        return JournalPriority::Info;
    case QtWarningMsg:
    case QtCriticalMsg:
        return JournalPriority::Error;
    case QtFatalMsg:
        break;
    }
    return JournalPriority::Critical;
}

JournalMessages::JournalMessages()
    : m_previous(qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
          // The handler must be a plain function pointer, so the lambda captures nothing and
          // builds its writer anew for each message.
          standardError(priorityOf(type))(qFormatLogMessage(type, context, message));
      }))
{
}

JournalMessages::~JournalMessages()
{
    // Objects of this class must end in the reverse order of their creation, or an older handler
    // is put back too early.
    qInstallMessageHandler(m_previous);
}

const char *LogStatusSink::roleOf(StatusPanel panel)
{
    // In the order of the panels.
    static constexpr const char *Roles[StatusPanelCount] = {"progress",  "connection",       "mail state", "count",
                                                            "countdown", "processing state", "panel 6",    "clock"};
    const int index = int(panel);
    return index >= 0 && index < StatusPanelCount ? Roles[index] : "panel";
}

void LogStatusSink::ShowStatus(const QString &text, StatusPanel panel)
{
    QString &last = m_last.at(int(panel));
    if (panel == StatusPanel::Clock || text == last)
        return;
    // Compared before last is overwritten: "00:04:59" after "00:05:00" is logged, "00:04:58" after
    // that is not.
    const bool sameMinute = panel == StatusPanel::Remaining && !last.isEmpty() && minuteOf(text) == minuteOf(last);
    last = text;
    if (sameMinute)
        return;
    // One arg() call fills all three places, so a "%1" inside the text stays as it is.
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
