#pragma once

#include <QtGlobal>
#include <cmath>

// Intervals in the settings are day counts (the fraction of a day is the time of day).
namespace DayCount {
inline constexpr qint64 MsPerDay = 24LL * 60 * 60 * 1000;

inline qint64 toMilliseconds(double days) { return std::llround(days * double(MsPerDay)); }
}
