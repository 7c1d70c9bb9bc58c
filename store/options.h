#pragma once

#include <QString>

// Run settings: the check interval and the two mail accounts. One instance (AppOptions) lives
// for the whole run; the account rows of eMailConfig_Table fill it at start-up and the
// Account Settings dialog updates it on Save.
struct Options_Record {
    double CheckInterval = 0;  // days between two mailbox checks

    bool PopValid = false;
    QString PopServer;
    int PopPort = 0;
    QString PopAccount;
    QString PopPassword;
    QString PopEmail;

    bool SmtpValid = false;
    QString SmtpServer;
    int SmtpPort = 0;
    QString SmtpAccount;
    QString SmtpPassword;
    QString SmtpEmail;
};

namespace Protocols {
inline constexpr int Pop3 = 0;
inline constexpr int Smtp = 1;
}
