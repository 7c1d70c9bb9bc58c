#pragma once

#include "mail/pop3client.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>

// What the running program has done since it started, as monitoring sees it: counters fed by the
// program core from the cycles' results, read by the service manager's status line and the
// metrics endpoint without touching the database.
class RunMetrics {
public:
    // The failure kinds monitoring tells apart; every POP3 failure counts as one of them.
    enum class Pop3Kind { Refused, Timeout, Login, Certificate, Protocol };
    static constexpr std::array Pop3KindNames = {"refused", "timeout", "login", "certificate", "protocol"};
    static Pop3Kind kindOf(Pop3Error::Kind kind);

    // started: when the program started, the mark of health until the first check ends.
    explicit RunMetrics(QDateTime started) : m_started(std::move(started)) {}

    void mailStored(const QDateTime &at);
    void pop3Failed(Pop3Error::Kind kind);
    void databaseError() { ++m_mailDatabaseErrors; }
    void checkEnded(bool worked, const QDateTime &at);
    // The processing cycle's figures, as it last left them.
    void setProcessing(int alarmRowsStored, int alarmLinesSkipped, qint64 waiting, int databaseErrors, bool databaseFailing);

    qint64 mailsStored() const { return m_mailsStored; }
    qint64 alarmRowsStored() const { return m_alarmRowsStored; }

    // One line for the service manager: the last check's outcome and time, what the run stored.
    QString statusLine() const;
    // The Prometheus text exposition format.
    QByteArray prometheusText(const QString &version) const;

    struct Health {
        bool healthy;
        QString reason;
    };
    // Healthy while the last check worked, within maxAgeMs of now (the start counts as a check
    // that worked, until the first one ends), and the database answers.
    Health health(const QDateTime &now, qint64 maxAgeMs) const;

private:
    QDateTime m_started;
    qint64 m_mailsStored = 0;
    qint64 m_alarmRowsStored = 0;
    qint64 m_alarmLinesSkipped = 0;
    qint64 m_waiting = 0;
    qint64 m_mailDatabaseErrors = 0;
    qint64 m_processingDatabaseErrors = 0;
    bool m_databaseFailing = false;
    std::array<qint64, Pop3KindNames.size()> m_pop3Failures{};
    Pop3Kind m_lastFailure = Pop3Kind::Protocol;
    bool m_pop3FailedInCheck = false;      // since the last check ended
    bool m_lastCheckPop3Failed = false;
    bool m_anyCheck = false;
    bool m_lastCheckWorked = false;
    QDateTime m_lastCheck;
    QDateTime m_lastGoodCheck;
    QDateTime m_lastStoredMail;
};
