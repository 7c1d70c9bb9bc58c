/*
 * Defines the log category that the mail cycle and capture write to.
 */
#include "mail/logging.h"

// Info and above are on by default; debug needs a logging rule.
Q_LOGGING_CATEGORY(lcMail, "varnex.mail", QtInfoMsg)
