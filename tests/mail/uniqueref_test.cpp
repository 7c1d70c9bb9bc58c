/*
 * Checks the keys from UniqueRefGenerator for their layout, length, date and uniqueness.
 * expectKeyLayout() takes a key apart into head, date and number for most of the tests; the long
 * run near the end has a pattern of its own, because six digits do not pass the helper's. Each
 * test has its own ManualClock and generator, so no issued keys carry over from one test to
 * another.
 */
#include "mail/uniqueref.h"

#include "recorders.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>
#include <string>

namespace {

// "-", the date, "-", a number from 1 to 99998 without leading zeros, after the head.
void expectKeyLayout(const QString &key, const QString &head, const QString &date)
{
    static const QRegularExpression tail(QStringLiteral("^-(\\d{8})-([1-9]\\d{0,4})$"));
    // An ASSERT here leaves only this helper, not the calling test. The head has to match before
    // it is cut off below.
    ASSERT_TRUE(key.startsWith(head)) << key.toStdString();
    const QRegularExpressionMatch match = tail.match(key.mid(head.size()));
    ASSERT_TRUE(match.hasMatch()) << key.toStdString();
    EXPECT_EQ(match.captured(1), date);
    // The pattern alone would still let 99999 through.
    EXPECT_LE(match.captured(2).toInt(), UniqueRefGenerator::HighestNumber);
}

// textLength is how much of the sample text is passed in, length the limit given to
// MakeUniqueRef(), headLength how much of the text the key should keep.
struct HeadCase {
    int textLength;
    int length;
    int headLength;
};

void PrintTo(const HeadCase &c, std::ostream *out)
{
    *out << c.textLength << " characters, length " << c.length;
}

class KeyHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(KeyHead, IsTheLeadingTextCutToLengthLessFifteen)
{
    ManualClock clock;
    UniqueRefGenerator keys(clock);
    const QString text = QStringLiteral("1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJ").left(GetParam().textLength);
    const QString key = keys.MakeUniqueRef(text, GetParam().length);
    expectKeyLayout(key, text.left(GetParam().headLength), QStringLiteral("20260314"));
    // The date with its two dashes takes 10 characters and the number up to 5, so a limit of 20
    // leaves 5 for the head. Below 15 not even an empty head is sure to fit, so the size is not
    // checked.
    if (GetParam().length >= 15) {
        EXPECT_LE(key.size(), GetParam().length);
    }
}

// With a limit of 50 the cut falls at 35, hence texts of 34, 35 and 36 characters. Limits of 15
// and less, even 0 and -3, still give a key, with an empty head.
INSTANTIATE_TEST_SUITE_P(Lengths, KeyHead,
                         ::testing::Values(HeadCase{0, 50, 0}, HeadCase{5, 50, 5}, HeadCase{34, 50, 34},
                                           HeadCase{35, 50, 35}, HeadCase{36, 50, 35}, HeadCase{46, 50, 35},
                                           HeadCase{5, 20, 5}, HeadCase{6, 20, 5}, HeadCase{5, 16, 1},
                                           HeadCase{5, 15, 0}, HeadCase{5, 10, 0}, HeadCase{5, 0, 0},
                                           HeadCase{5, -3, 0}));

TEST(UniqueRef, DateIsTheClocksLocalDate)
{
    ManualClock clock(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59)));
    UniqueRefGenerator keys(clock);
    expectKeyLayout(keys.MakeUniqueRef(QStringLiteral("7"), 50), QStringLiteral("7"), QStringLiteral("20251231"));
    // One second passes midnight and the year's end, so the same generator has to read the clock
    // again for each key.
    clock.advanceMs(1000);
    expectKeyLayout(keys.MakeUniqueRef(QStringLiteral("7"), 50), QStringLiteral("7"), QStringLiteral("20260101"));
}

TEST(UniqueRef, DrawsStayWithinOneTo99998AndVary)
{
    ManualClock clock;
    UniqueRefGenerator keys(clock);
    QSet<int> seen;
    for (int draw = 0; draw < 5000; ++draw) {
        const int number = keys.drawRandom();
        ASSERT_GE(number, 1);
        ASSERT_LE(number, 99998);
        seen.insert(number);
    }
    // About 4875 different numbers are to be expected from 5000 random draws; 4000 leaves ample
    // room for chance.
    EXPECT_GT(seen.size(), 4000);
}

// 30000 keys from 99998 numbers would repeat thousands of times if keys were not checked.
TEST(UniqueRef, NeverReturnsAKeyTwiceInOneRun)
{
    ManualClock clock;
    UniqueRefGenerator keys(clock);
    QSet<QString> issued;
    for (int call = 0; call < 30000; ++call) {
        // With no leading text and the clock standing still, only the number can tell two keys
        // apart.
        const QString key = keys.MakeUniqueRef(QString(), 50);
        ASSERT_FALSE(issued.contains(key)) << key.toStdString() << " after " << call << " keys";
        issued.insert(key);
    }
}

// More alarms in one day than there are five-digit numbers: the keys go on with six digits, in
// the same form, and none is refused or repeated.
TEST(UniqueRef, AfterTheDaysFiveDigitNumbersKeysGoOnWithLongerNumbers)
{
    ManualClock clock;
    UniqueRefGenerator keys(clock);
    static const QRegularExpression form(QStringLiteral("^-20260314-([1-9]\\d*)$"));
    // Three more than the 99998 numbers, so the last three keys have to carry six digits.
    constexpr int Keys = 100001;
    QSet<QString> issued;
    issued.reserve(Keys);
    QSet<qint64> fiveDigitNumbers;
    for (int call = 0; call < Keys; ++call) {
        const QString key = keys.MakeUniqueRef(QString(), 50);
        const QRegularExpressionMatch match = form.match(key);
        ASSERT_TRUE(match.hasMatch()) << key.toStdString() << " as key " << call + 1;
        ASSERT_LE(key.size(), 50);
        const qint64 number = match.captured(1).toLongLong();
        if (call < UniqueRefGenerator::HighestNumber) {
            ASSERT_LE(number, UniqueRefGenerator::HighestNumber) << "key " << call + 1 << " before the five digits run out";
            fiveDigitNumbers.insert(number);
        } else {
            ASSERT_EQ(match.captured(1).size(), 6) << key.toStdString() << " as key " << call + 1;
        }
        ASSERT_FALSE(issued.contains(key)) << key.toStdString() << " again as key " << call + 1;
        issued.insert(key);
    }
    // The numbers were all different and within the range, so this count means that none was left
    // out.
    EXPECT_EQ(fiveDigitNumbers.size(), UniqueRefGenerator::HighestNumber) << "every number from 1 to 99998 once";

    // Other leading texts and the next day start again with five digits.
    expectKeyLayout(keys.MakeUniqueRef(QStringLiteral("7"), 50), QStringLiteral("7"), QStringLiteral("20260314"));
    // The helper rejects six digits, so the check below passes only if counting starts afresh with
    // the new date.
    clock.advanceMs(24LL * 60 * 60 * 1000);
    expectKeyLayout(keys.MakeUniqueRef(QString(), 50), QString(), QStringLiteral("20260315"));
}

}  // namespace
