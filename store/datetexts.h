#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

// Every date and time text the program writes or shows. Day and month names and the date and
// time separators are those of the given locale (by default the regional settings).
namespace DateTexts {

QChar dateSeparator(const QLocale &locale = QLocale());
QChar timeSeparator(const QLocale &locale = QLocale());

// "ddd, dd mmmm yyyy hh:mm:ss": stored beside the date-times of the message table.
QString longDateTime(const QDateTime &value, const QLocale &locale = QLocale());
// "ddd, dd mmm yyyy hh:mm:ss am/pm": the status bar clock, 12-hour time.
QString clock(const QDateTime &value, const QLocale &locale = QLocale());
// "dd/mm/yyyy hh:mm:ss": an alarm's date and time, day first.
QString alarmDateTime(const QDate &date, const QTime &time, const QLocale &locale = QLocale());
// The same with the separators given (dateSeparator(), timeSeparator()), for many alarms at once.
QString alarmDateTime(const QDate &date, const QTime &time, QChar dateSeparator, QChar timeSeparator);
// "hh:mm:ss" of a remaining time (hours 00 to 23, fraction of a second dropped).
QString remainingTime(qint64 milliseconds, const QLocale &locale = QLocale());
// "YYYYMMDD": the date inside reference keys.
QString keyDate(const QDate &date);

}  // namespace DateTexts
