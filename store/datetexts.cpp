#include "store/datetexts.h"

#include "store/textutil.h"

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
    QString text;
    Text::appendDigits(text, value, 2);
    return text;
}

QString hms(int hours, int minutes, int seconds, QChar separator)
{
    QString text;
    text.reserve(8);
    Text::appendDigits(text, hours, 2);
    text += separator;
    Text::appendDigits(text, minutes, 2);
    text += separator;
    Text::appendDigits(text, seconds, 2);
    return text;
}

// A year as four digits at least; a year before 1 as QString::arg writes it.
QString year(int value)
{
    if (value < 0)
        return QStringLiteral("%1").arg(value, 4, 10, QLatin1Char('0'));
    QString text;
    Text::appendDigits(text, value, 4);
    return text;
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
        + year(d.year()) + u' '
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
        + year(d.year()) + u' '
        + hms(hour12, t.minute(), t.second(), u':') + (t.hour() < 12 ? QStringLiteral(" am") : QStringLiteral(" pm"));
}

QString alarmDateTime(const QDate &date, const QTime &time, const QLocale &locale)
{
    return alarmDateTime(date, time, dateSeparator(locale), timeSeparator(locale));
}

QString alarmDateTime(const QDate &date, const QTime &time, QChar dateSeparator, QChar timeSeparator)
{
    return twoDigits(date.day()) + dateSeparator + twoDigits(date.month()) + dateSeparator + year(date.year()) + u' '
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
