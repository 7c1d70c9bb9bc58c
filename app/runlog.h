#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>

// The log lines of this run, newest last, kept in memory for the log window: at most MostLines
// of them, the oldest dropped first. Lines may come from any thread.
class RunLog final : public QObject {
    Q_OBJECT

public:
    static constexpr int MostLines = 5000;

    explicit RunLog(QObject *parent = nullptr);
    ~RunLog() override;

    void append(const QString &line);
    QStringList lines() const;

    // Qt's log messages (warnings and the like) also become lines here, as they are written to
    // standard error, until this log is destroyed. One log at a time.
    void captureQtMessages();

Q_SIGNALS:
    // On this object's thread.
    void lineAdded(const QString &line);

private:
    mutable QMutex m_mutex;
    std::deque<QString> m_lines;
    bool m_capturing = false;
};
