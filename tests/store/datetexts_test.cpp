/*
 * Compares the texts that DateTexts makes from dates, times and millisecond counts with literal
 * expected strings. The locale is passed in by each case that depends on one, so the results do
 * not follow the machine's regional settings.
 */
#include "store/datetexts.h"

#include <gtest/gtest.h>

namespace {

// An afternoon hour with single-digit minutes and seconds, so that the 24-hour form (15:04:05) and
// the 12-hour form (03:04:05 pm) differ and missing zeros show.
const QDateTime Afternoon(QDate(2016, 2, 9), QTime(15, 4, 5));

TEST(DateTexts, EnglishPatterns)
{
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    EXPECT_EQ(DateTexts::longDateTime(Afternoon, english), QStringLiteral("Tue, 09 February 2016 15:04:05"));
    EXPECT_EQ(DateTexts::clock(Afternoon, english), QStringLiteral("Tue, 09 Feb 2016 03:04:05 pm"));
    EXPECT_EQ(DateTexts::alarmDateTime(QDate(2016, 1, 2), QTime(7, 8, 9), english), QStringLiteral("02/01/2016 07:08:09"));
    EXPECT_EQ(DateTexts::keyDate(QDate(2016, 1, 2)), QStringLiteral("20160102"));
}

TEST(DateTexts, NumbersArePaddedWithZeros)
{
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    // The year 812 is filled up to four digits, while 12345 below keeps all five.
    EXPECT_EQ(DateTexts::longDateTime(QDateTime(QDate(812, 3, 4), QTime(0, 0, 9)), english),
              QStringLiteral("Sun, 04 March 0812 00:00:09"));
    EXPECT_EQ(DateTexts::alarmDateTime(QDate(12345, 11, 30), QTime(23, 59, 59), english), QStringLiteral("30/11/12345 23:59:59"));
    // One millisecond short of ten hours: 35,999,999 ms is 9 h 59 min 59.999 s.
    EXPECT_EQ(DateTexts::remainingTime(36000000 - 1, english), QStringLiteral("09:59:59"));
}

TEST(DateTexts, ClockShowsTwelveForNoonAndMidnight)
{
    const QLocale english(QLocale::English);
    // Hour 0 is written as 12 am and hour 12 as 12 pm; a plain hour modulo 12 would give 00 for
    // both.
    EXPECT_EQ(DateTexts::clock(QDateTime(QDate(2016, 2, 9), QTime(0, 1, 2)), english),
              QStringLiteral("Tue, 09 Feb 2016 12:01:02 am"));
    EXPECT_EQ(DateTexts::clock(QDateTime(QDate(2016, 2, 9), QTime(12, 1, 2)), english),
              QStringLiteral("Tue, 09 Feb 2016 12:01:02 pm"));
}

TEST(DateTexts, RegionalNamesAndSeparators)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(DateTexts::dateSeparator(german), u'.');
    EXPECT_EQ(DateTexts::alarmDateTime(QDate(2016, 1, 2), QTime(7, 8, 9), german), QStringLiteral("02.01.2016 07:08:09"));
    EXPECT_TRUE(DateTexts::longDateTime(Afternoon, german).contains(QStringLiteral("Februar")));
}

TEST(DateTexts, RemainingTimeDropsTheFractionOfASecond)
{
    const QLocale english(QLocale::English);
    // 299,980 ms is 299.98 s. Cut to 299 s this is 4 min 59 s, where rounding would give 00:05:00.
    EXPECT_EQ(DateTexts::remainingTime(299980, english), QStringLiteral("00:04:59"));
    EXPECT_EQ(DateTexts::remainingTime(999, english), QStringLiteral("00:00:00"));
    // A time already past is shown as zero, not with a minus sign.
    EXPECT_EQ(DateTexts::remainingTime(-5, english), QStringLiteral("00:00:00"));
}

}  // namespace
