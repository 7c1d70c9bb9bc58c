#pragma once

#include <QString>
#include <optional>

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
    // The eMailConfig_Table row the installation names for its POP3 account (installation.ini);
    // empty when it names none and the last POP3 row is taken.
    std::optional<qint64> PopConfigID;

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
