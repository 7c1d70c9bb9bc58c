#pragma once

#include "mail/mailcycle.h"

#include <ostream>

// The state as the status panel shows it, in failure messages.
inline std::ostream &operator<<(std::ostream &out, MailCycle::State state)
{
    return out << "M = " << int(state);
}
