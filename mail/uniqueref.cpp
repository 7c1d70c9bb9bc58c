#include "mail/uniqueref.h"

#include "store/datetexts.h"

#include <chrono>
#include <random>

namespace {

std::minstd_rand seededGenerator()
{
    const auto reading = std::chrono::steady_clock::now().time_since_epoch().count();
    // A minimal-standard generator: seeding a Mersenne twister for a single draw cost more than
    // the rest of a key.
    return std::minstd_rand(static_cast<std::uint32_t>(reading));
}

}  // namespace

int UniqueRefGenerator::drawRandom()
{
    std::minstd_rand generator = seededGenerator();
    return std::uniform_int_distribution<int>(LowestNumber, HighestNumber)(generator);
}

qint64 UniqueRefGenerator::drawBelow(qint64 bound)
{
    std::minstd_rand generator = seededGenerator();
    return std::uniform_int_distribution<qint64>(0, bound - 1)(generator);
}

QString UniqueRefGenerator::MakeUniqueRef(const QString &text, int length)
{
    const auto [source, prefix] = sourceFor(text, length);
    return prefix + QString::number(drawUnused(*source));
}

QStringList UniqueRefGenerator::MakeUniqueRefs(const QString &text, int length, qsizetype count)
{
    const auto [source, prefix] = sourceFor(text, length);
    QStringList keys;
    keys.reserve(count);
    for (qsizetype n = 0; n < count; ++n)
        keys.push_back(prefix + QString::number(drawUnused(*source)));
    return keys;
}

std::pair<UniqueRefGenerator::NumberSource *, QString> UniqueRefGenerator::sourceFor(const QString &text, int length)
{
    const int headLength = length - 15;
    const QString head = text.size() < headLength ? text : headLength > 0 ? text.left(headLength) : QString();

    const QDate today = m_clock.now().date();
    if (today != m_issuedOn) {
        m_issuedOn = today;
        m_sources.clear();
        m_moved.clear();
    }
    auto source = m_sources.find(head);
    if (source == m_sources.end())
        source = m_sources.insert(head, NumberSource{m_nextSourceId++});
    // The prefix of the keys: leading text, "-", the date, "-".
    return {&*source, head + u'-' + DateTexts::keyDate(today) + u'-'};
}

qint64 UniqueRefGenerator::drawUnused(NumberSource &source)
{
    if (source.drawn == source.count) {
        // Every number of this length is used today: the next length, ten times as many numbers.
        source.first = source.first == LowestNumber ? HighestNumber + 2 : source.first * 10;
        source.count = source.first * 9;
        source.drawn = 0;
        source.id = m_nextSourceId++;
    }
    // Swap a random one of the unused positions into the next position and take it. A position
    // once taken is never read again, so what was moved there is dropped.
    const qint64 next = source.drawn++;
    const qint64 chosen = next + drawBelow(source.count - next);
    const auto at = [&](qint64 position) { return m_moved.value({source.id, position}, position); };
    const qint64 taken = at(chosen);
    if (chosen != next)
        m_moved.insert({source.id, chosen}, at(next));
    m_moved.remove({source.id, next});
    return source.first + taken;
}
