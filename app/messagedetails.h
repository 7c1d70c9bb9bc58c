#pragma once

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

// One stored message as its detail shows it: its header fields, its body text and the alarm
// rows that hold the alarm lines of its body.
struct MessageDetails {
    qint64 number = 0;
    QString subject;
    QList<QPair<QString, QString>> headers;  // caption, value
    QString body;
    // Per alarm row: the columns of AlarmColumns.
    QList<QStringList> alarms;

    static const QStringList AlarmColumns;
};

// The message with that eMailNum; nullopt when there is none. The alarm rows are found the way
// the duplicate test finds a stored alarm: by the date and time, name and position of a body
// line and the message's customer. Throws DbError.
std::optional<MessageDetails> readMessageDetails(const QSqlDatabase &db, qint64 eMailNum);
