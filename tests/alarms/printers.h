/*
 * Lets GoogleTest print Qt values through argument-dependent lookup: text in quotes, so that stray
 * blanks show, dates and times in ISO form.
 */
#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <ostream>

// Readable values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
// toString() of an invalid date is empty, which would say nothing in a message.
inline void PrintTo(const QDate &date, std::ostream *out)
{
    *out << (date.isValid() ? date.toString(Qt::ISODate).toStdString() : std::string("invalid date"));
}
inline void PrintTo(const QTime &time, std::ostream *out)
{
    *out << (time.isValid() ? time.toString(Qt::ISODate).toStdString() : std::string("invalid time"));
}
