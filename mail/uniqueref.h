#pragma once

#include "store/services.h"

#include <QDate>
#include <QSet>
#include <QString>

// Reference keys for inserted rows (MsgBcc, AlarmBcc): leading text, "-", the date as YYYYMMDD,
// "-", a random number from 1 to 99998. One generator serves the whole program.
class UniqueRefGenerator {
public:
    static constexpr int LowestNumber = 1;
    static constexpr int HighestNumber = 99998;

    explicit UniqueRefGenerator(const Clock &clock) : m_clock(clock) {}

    // A uniform draw from 1 to 99998; the generator is seeded afresh from the low 32 bits of the
    // monotonic high-resolution clock immediately before the draw.
    int drawRandom();

    // The leading text is cut to length - 15 characters (dropped when that is 0 or less), so for a
    // length of 15 or more the key never exceeds it. Within one run a key is never returned twice.
    // Throws std::runtime_error when no unused key is left for the leading text today.
    QString MakeUniqueRef(const QString &text, int length);

private:
    const Clock &m_clock;
    QDate m_issuedOn;
    QSet<QString> m_issuedToday;  // keys carry the date, so earlier days' keys cannot repeat
};
