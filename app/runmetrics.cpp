/*
 * Gathers the results of mail checks and alarm processing in members, and renders them as a status
 * line, Prometheus text and a health verdict. A check's POP3 failures are reported through
 * pop3Failed() before checkEnded() closes that check, which is how the verdict can name their
 * kind. Mail counters go up one by one, while setProcessing() overwrites its figures with running
 * totals.
 */
#include "app/runmetrics.h"

namespace {

// A time that was never set is an invalid QDateTime and gives the 0 that the help texts promise
// for "before the first".
qint64 secondsOf(const QDateTime &at)
{
    return at.isValid() ? at.toSecsSinceEpoch() : 0;
}

// Name and help go out unescaped, so neither may hold a line break. A waiting count of 3 ends in
// the line "varnex_mails_waiting 3".
void metric(QByteArray &out, const char *name, const char *type, const char *help, qint64 value)
{
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' + name + ' ' +
           QByteArray::number(value) + '\n';
}

}  // namespace

RunMetrics::Pop3Kind RunMetrics::kindOf(Pop3Error::Kind kind)
{
    // There is no default label, so a compiler with switch warnings on points out a kind that is
    // added later and not listed. Kinds without a counter of their own leave the switch and count
    // as Protocol.
    switch (kind) {
    case Pop3Error::Kind::Refused:
    case Pop3Error::Kind::Unreachable:
        return Pop3Kind::Refused;
    case Pop3Error::Kind::TimedOut:
        return Pop3Kind::Timeout;
    case Pop3Error::Kind::LoginRefused:
        return Pop3Kind::Login;
    case Pop3Error::Kind::Certificate:
        return Pop3Kind::Certificate;
    case Pop3Error::Kind::ConnectionLost:
    case Pop3Error::Kind::CommandRefused:
    case Pop3Error::Kind::TlsFailed:
    case Pop3Error::Kind::TlsNotOffered:
    case Pop3Error::Kind::Downgrade:
    case Pop3Error::Kind::Settings:
    case Pop3Error::Kind::Protocol:
    case Pop3Error::Kind::Busy:
    case Pop3Error::Kind::TooLarge:
        break;
    }
    return Pop3Kind::Protocol;
}

void RunMetrics::mailStored(const QDateTime &at)
{
    ++m_mailsStored;
    m_lastStoredMail = at;
}

void RunMetrics::pop3Failed(Pop3Error::Kind kind)
{
    m_lastFailure = kindOf(kind);
    // The enum value is the index here and in Pop3KindNames, so both must keep the same order:
    // TimedOut becomes Timeout, index 1, shown as "timeout".
    ++m_pop3Failures.at(std::size_t(m_lastFailure));
    m_pop3FailedInCheck = true;
}

void RunMetrics::checkEnded(bool worked, const QDateTime &at)
{
    m_anyCheck = true;
    m_lastCheckWorked = worked;
    m_lastCheck = at;
    // Reads the flag and clears it for the next check, so a later check that fails for another
    // reason is not blamed on an old POP3 failure.
    m_lastCheckPop3Failed = std::exchange(m_pop3FailedInCheck, false);
    if (worked)
        m_lastGoodCheck = at;
}

void RunMetrics::setProcessing(int alarmRowsStored, int alarmLinesSkipped, qint64 waiting, int databaseErrors,
                               bool databaseFailing)
{
    m_alarmRowsStored = alarmRowsStored;
    m_alarmLinesSkipped = alarmLinesSkipped;
    m_waiting = waiting;
    // Kept apart from m_mailDatabaseErrors, which counts up by itself and would be lost under this
    // assignment; prometheusText() adds the two.
    m_processingDatabaseErrors = databaseErrors;
    m_databaseFailing = databaseFailing;
}

QString RunMetrics::statusLine() const
{
    const QString check = !m_anyCheck ? QStringLiteral("no check yet")
                                      : QStringLiteral("last check %1 at %2")
                                            .arg(QLatin1String(m_lastCheckWorked ? "worked" : "failed"),
                                                 m_lastCheck.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return QStringLiteral("%1; %2 mails and %3 alarms stored").arg(check).arg(m_mailsStored).arg(m_alarmRowsStored);
}

QByteArray RunMetrics::prometheusText(const QString &version) const
{
    QByteArray out;
    metric(out, "varnex_mails_stored_total", "counter", "Mails stored as message rows since the start.", m_mailsStored);
    metric(out, "varnex_alarm_rows_stored_total", "counter", "Alarm rows stored since the start.", m_alarmRowsStored);
    metric(out, "varnex_alarm_lines_skipped_total", "counter",
           "Alarm lines skipped because their date or time did not convert.", m_alarmLinesSkipped);
    out += "# HELP varnex_pop3_failures_total Failed POP3 calls by kind of failure.\n"
           "# TYPE varnex_pop3_failures_total counter\n";
    // The kinds are one metric with a label, so the heading above is written once instead of by
    // metric(). Kinds still at 0 are written too, which gives each its series from the start.
    for (std::size_t i = 0; i < Pop3KindNames.size(); ++i)
        out += QByteArray("varnex_pop3_failures_total{kind=\"") + Pop3KindNames.at(i) + "\"} " +
               QByteArray::number(m_pop3Failures.at(i)) + '\n';
    metric(out, "varnex_database_errors_total", "counter", "Steps of the cycles that failed on the database.",
           m_mailDatabaseErrors + m_processingDatabaseErrors);
    metric(out, "varnex_last_successful_check_timestamp_seconds", "gauge",
           "Unix time of the last mailbox check that worked; 0 before the first.", secondsOf(m_lastGoodCheck));
    metric(out, "varnex_last_stored_mail_timestamp_seconds", "gauge",
           "Unix time of the last mail stored; 0 before the first.", secondsOf(m_lastStoredMail));
    metric(out, "varnex_mails_waiting", "gauge", "Stored mails waiting for alarm processing.", m_waiting);
    out += "# HELP varnex_build_info The program's version.\n# TYPE varnex_build_info gauge\n"
           "varnex_build_info{version=\"" + version.toUtf8() + "\"} 1\n";
    return out;
}

RunMetrics::Health RunMetrics::health(const QDateTime &now, qint64 maxAgeMs) const
{
    // The order decides which reason is given: a failing database hides a failed check, and a
    // failed check counts at once, whatever its age.
    if (m_databaseFailing)
        return {false, QStringLiteral("the database does not answer")};
    if (m_anyCheck && !m_lastCheckWorked)
        return {false, m_lastCheckPop3Failed ? QStringLiteral("the last mailbox check failed (POP3 %1)")
                                                   .arg(QLatin1String(Pop3KindNames.at(std::size_t(m_lastFailure))))
                                             : QStringLiteral("the last mailbox check failed")};
    // A failed last check has returned above, so once any check has ended, m_lastGoodCheck is set
    // here.
    const QDateTime lastGood = m_anyCheck ? m_lastGoodCheck : m_started;
    // The limit itself still passes: with maxAgeMs 60000, an age of 60000 ms is healthy and 60001
    // ms is not, reported as 60 s.
    if (lastGood.msecsTo(now) > maxAgeMs)
        return {false, QStringLiteral("no mailbox check has worked for %1 s").arg(lastGood.secsTo(now))};
    return {true, QStringLiteral("ok")};
}
