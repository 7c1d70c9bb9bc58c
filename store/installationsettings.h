#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// How the connection to the POP3 account's server is secured.
struct Pop3Security {
    enum class Mode {
        Auto,      // port 995: TLS from the first byte; any other port: STLS when the server offers it
        Tls,       // TLS from the first byte, on any port
        StartTls,  // STLS before the login; a server that does not offer it is a failure
        Plain,     // never TLS
    };

    Mode mode = Mode::Auto;
    // PEM file with CA certificates trusted besides the system's; empty: the system's only.
    QString caFile;
    // SHA-256 of the one server certificate accepted (32 bytes); empty: none pinned. A pinned
    // certificate needs no CA and may name another host, but must be within its dates.
    QByteArray fingerprint;
    // Why the settings as written cannot be used; empty when they can. A connection with
    // unusable settings is not attempted, so that a mistyped value never weakens the check.
    QString unusable;
};

// Settings fixed for one installation, kept in installation.ini beside server_info.ini:
//   [Database]
//   Driver=sqlite | postgresql    (default sqlite)
//   UserName=..., Password=...    (PostgreSQL login)
//   Port=5432                     (PostgreSQL)
//   DataFolder=...                (SQLite: folder of Corvanta.sqlite; default the configuration folder)
//   [Pop3]
//   Security=auto | tls | starttls | plain   (default auto)
//   CaFile=...                    (extra trusted CA certificates, PEM; relative to the configuration folder)
//   Fingerprint=AB:CD:...         (SHA-256 of the server certificate, as openssl x509 -fingerprint -sha256 prints it)
//   [Metrics]
//   Listen=127.0.0.1:9464         (where --headless serves /metrics and /healthz; unset: not served)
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
    Pop3Security pop3;
    // [Pop3] MaxMessageMB: a mail larger than this is left on the server and reported once.
    qint64 pop3MaxMessageBytes = 64 * 1024 * 1024;
    QString metricsListen;  // as written; the program that serves it reads the address
    // Several installations share one database, each polling a mailbox of its own.
    std::optional<qint64> mailboxConfigId;

    static constexpr auto FileName = "installation.ini";

    // Reads the file of the configuration folder; a missing file gives the defaults.
    // Returns nothing when a value of [Database] cannot be used (error says which); a value of
    // [Pop3] that cannot be used is kept in pop3.unusable instead, for the mail check to report.
    static std::optional<InstallationSettings> load(const QString &configDir, QString *error);
};
