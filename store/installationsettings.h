#pragma once

#include <QString>
#include <optional>

// Settings fixed for one installation, kept in installation.ini beside server_info.ini:
//   [Database]
//   Driver=sqlite | postgresql    (default sqlite)
//   UserName=..., Password=...    (PostgreSQL login)
//   Port=5432                     (PostgreSQL)
//   DataFolder=...                (SQLite: folder of Corvanta.sqlite; default the configuration folder)
//   [Mailbox]
//   ConfigID=...                  (the eMailConfig_Table row of the POP3 account this installation
//                                  polls; without it, the last POP3 row)
// The file holds a password: it should be readable by its owner only. Values with a comma, a
// semicolon or a double quote go in double quotes (Password="a,b;c").
struct InstallationSettings {
    enum class Driver { Sqlite, PostgreSql };

    Driver driver = Driver::Sqlite;
    QString DbUserName;
    QString DbPassword;
    int port = 5432;
    QString dataFolder;
    // Several installations share one database, each polling a mailbox of its own.
    std::optional<qint64> mailboxConfigId;

    static constexpr auto FileName = "installation.ini";

    // Reads the file of the configuration folder; a missing file gives the defaults.
    // Returns nothing when a value cannot be used (error says which).
    static std::optional<InstallationSettings> load(const QString &configDir, QString *error);
};
