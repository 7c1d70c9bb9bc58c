/*
 * Defines the store's log category, with debug messages off by default.
 */
#include "store/logging.h"

Q_LOGGING_CATEGORY(lcStore, "varnex.store", QtInfoMsg)
