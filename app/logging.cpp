/*
 * Defines the logging category lcApp, whose debug messages are off by default.
 */
#include "app/logging.h"

Q_LOGGING_CATEGORY(lcApp, "varnex.app", QtInfoMsg)
