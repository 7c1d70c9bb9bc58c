/*
 * Defines the alarms' log category; its debug messages are off by default.
 */
#include "alarms/logging.h"

Q_LOGGING_CATEGORY(lcAlarms, "varnex.alarms", QtInfoMsg)
