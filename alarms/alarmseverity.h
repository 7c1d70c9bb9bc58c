#pragma once

#include <QString>

// Severity of an alarm reported by the telephone system, stored with every alarm row.
// The name is compared exactly (letter case, blanks and hyphens count); names that are not
// in the table, the empty name among them, give UnknownSeverity.
constexpr int UnknownSeverity = 9;
int ClassifyAlarm(const QString &alarmName);
