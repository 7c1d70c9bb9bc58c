#include "store/datetexts.h"

namespace DateTexts {
namespace {

// The first character of a locale's short format that is neither a field letter nor a blank.
QChar separatorIn(const QString &format, QChar fallback)
{
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && !c.isLetter() && !c.isSpace())
            return c;
    }
    return fallback;
}

// Values of 0 to 99; written by hand, as arg() cost more than the rest of an alarm's texts.
QString twoDigits(int value)
{
    const QChar digits[2] = {QChar(u'0' + value / 10 % 10), QChar(u'0' + value % 10)};
    return QString(digits, 2);
}

// At least four digits.
QString yearDigits(int year)
{
    if (year < 0 || year > 9999)
        return QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    const QChar digits[4] = {QChar(u'0' + year / 1000), QChar(u'0' + year / 100 % 10), QChar(u'0' + year / 10 % 10),
                             QChar(u'0' + year % 10)};
    return QString(digits, 4);
}

QString hms(int hours, int minutes, int seconds, QChar separator)
{
    return twoDigits(hours) + separator + twoDigits(minutes) + separator + twoDigits(seconds);
}

}  // namespace

QChar dateSeparator(const QLocale &locale)
{
    return separatorIn(locale.dateFormat(QLocale::ShortFormat), u'/');
}

QChar timeSeparator(const QLocale &locale)
{
    return separatorIn(locale.timeFormat(QLocale::ShortFormat), u':');
}

QString longDateTime(const QDateTime &value, const QLocale &locale)
{
    const QDate d = value.date();
    const QTime t = value.time();
    return locale.dayName(d.dayOfWeek(), QLocale::ShortFormat) + QStringLiteral(", ") + twoDigits(d.day())
        + u' ' + locale.monthName(d.month(), QLocale::LongFormat) + u' '
        + yearDigits(d.year()) + u' '
        + hms(t.hour(), t.minute(), t.second(), timeSeparator(locale));
}

QString clock(const QDateTime &value, const QLocale &locale)
{
    const QDate d = value.date();
    const QTime t = value.time();
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    // Hours, minutes and seconds of the clock are always separated by colons.
    return locale.dayName(d.dayOfWeek(), QLocale::ShortFormat) + QStringLiteral(", ") + twoDigits(d.day())
        + u' ' + locale.monthName(d.month(), QLocale::ShortFormat) + u' '
        + yearDigits(d.year()) + u' '
        + hms(hour12, t.minute(), t.second(), u':') + (t.hour() < 12 ? QStringLiteral(" am") : QStringLiteral(" pm"));
}

QString alarmDateTime(const QDate &date, const QTime &time, const QLocale &locale)
{
    return alarmDateTime(date, time, dateSeparator(locale), timeSeparator(locale));
}

QString alarmDateTime(const QDate &date, const QTime &time, QChar dateSeparator, QChar timeSeparator)
{
    return twoDigits(date.day()) + dateSeparator + twoDigits(date.month()) + dateSeparator + yearDigits(date.year()) + u' '
        + hms(time.hour(), time.minute(), time.second(), timeSeparator);
}

QString remainingTime(qint64 milliseconds, const QLocale &locale)
{
    const qint64 seconds = milliseconds > 0 ? milliseconds / 1000 : 0;
    return hms(int(seconds / 3600 % 24), int(seconds / 60 % 60), int(seconds % 60), timeSeparator(locale));
}

QString keyDate(const QDate &date)
{
    return date.toString(QStringLiteral("yyyyMMdd"));
}

}  // namespace DateTexts
