#pragma once

#include "store/services.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>

// Reference keys for inserted rows (MsgBcc, AlarmBcc): leading text, "-", the date as YYYYMMDD,
// "-", a random number. One generator serves the whole program.
//
// Within one run a key never repeats, and none is ever refused: for each leading text the day's
// numbers are drawn at random among those not drawn yet that day, first from 1 to 99998; once
// those are used up, from the six-digit numbers, then the seven-digit ones, and so on. A key
// costs the same whether it is the first or the hundred-thousandth of its day.
class UniqueRefGenerator {
public:
    static constexpr int LowestNumber = 1;
    static constexpr int HighestNumber = 99998;

    explicit UniqueRefGenerator(const Clock &clock) : m_clock(clock) {}

    // A uniform draw from 1 to 99998; the generator is seeded afresh from the low 32 bits of the
    // monotonic high-resolution clock immediately before the draw.
    int drawRandom();

    // The leading text is cut to length - 15 characters (dropped when that is 0 or less), so for a
    // length of 15 or more a key with a number of up to five digits never exceeds it; each digit
    // more (after 99,998 keys of one leading text in a day) adds one character.
    QString MakeUniqueRef(const QString &text, int length);
    // count keys as MakeUniqueRef makes them, all of one day: the clock is read once.
    QStringList MakeUniqueRefs(const QString &text, int length, qsizetype count);

private:
    // The numbers not drawn yet of one leading text today: the range first .. first + count - 1,
    // shuffled lazily (Fisher-Yates), so that every draw takes one unused number at random.
    struct NumberSource {
        quint32 id = 0;     // names its positions in m_moved
        qint64 first = LowestNumber;
        qint64 count = HighestNumber;
        qint64 drawn = 0;   // positions 0 .. drawn - 1 are used
    };
    // Today's number source of the leading text cut for length, and that text.
    std::pair<NumberSource *, QString> sourceFor(const QString &text, int length);
    qint64 drawUnused(NumberSource &source);
    // A uniform draw from 0 to bound - 1, seeded like drawRandom().
    static qint64 drawBelow(qint64 bound);

    const Clock &m_clock;
    QDate m_issuedOn;
    QHash<QString, NumberSource> m_sources;  // by leading text, today's keys only
    // The number standing at a position of a source where a draw has swapped it in; any other
    // position holds first + position.
    QHash<std::pair<quint32, qint64>, qint64> m_moved;
    quint32 m_nextSourceId = 0;
};
