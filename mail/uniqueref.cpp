#include "mail/uniqueref.h"

#include "store/datetexts.h"

#include <chrono>
#include <random>
#include <stdexcept>

namespace {
// Redraws allowed before the numbers for one leading text are taken to be used up.
constexpr int MaxDrawsPerKey = 100000;
}

int UniqueRefGenerator::drawRandom()
{
    const auto reading = std::chrono::steady_clock::now().time_since_epoch().count();
    // A minimal-standard generator: seeding a Mersenne twister for a single draw cost more than
    // the rest of a key.
    std::minstd_rand generator(static_cast<std::uint32_t>(reading));
    return std::uniform_int_distribution<int>(LowestNumber, HighestNumber)(generator);
}

QString UniqueRefGenerator::MakeUniqueRef(const QString &text, int length)
{
    const int headLength = length - 15;
    const QString head = text.size() < headLength ? text : headLength > 0 ? text.left(headLength) : QString();

    const QDate today = m_clock.now().date();
    if (today != m_issuedOn) {
        m_issuedOn = today;
        m_issuedToday.clear();
    }
    const QString prefix = head + u'-' + DateTexts::keyDate(today) + u'-';
    for (int draw = 0; draw < MaxDrawsPerKey; ++draw) {
        QString key = prefix + QString::number(drawRandom());
        if (!m_issuedToday.contains(key)) {
            m_issuedToday.insert(key);
            return key;
        }
    }
    throw std::runtime_error("no unused reference key left for today");
}
