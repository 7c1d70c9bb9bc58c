#pragma once

#include "store/installationsettings.h"
#include "store/options.h"
#include "store/services.h"

#include <QSqlDatabase>
#include <QString>

// The connection to the shared "Corvanta" database, made once at start-up, and the loading of
// the mail account rows into the run settings. On PostgreSQL the alarm processing has a second
// connection of its own (alarmsDatabase()).
class DataModule {
public:
    static constexpr auto ServerInfoFile = "server_info.ini";
    static constexpr auto DatabaseAlias = "Corvanta";

    static constexpr auto NotConfiguredText =
        "Server_info.ini file has not been configured.\r\rPlease set this file before you continue...";
    static constexpr auto TransportFailedText = "Cant locate or connect to network server.";
    static constexpr auto SessionFailedText = "Failed to connect to database ?\r\rPossible, TCP/IP connection problem.";
    static constexpr auto DatabaseFailedText = "Unknown connection to database server.";

    // configDir holds server_info.ini and installation.ini. connectionName names the Qt SQL
    // connection; the caller must not keep copies of database() beyond this object's life.
    DataModule(QString configDir, Options_Record &options, Notifier &notifier,
               QString connectionName = QString::fromLatin1(DatabaseAlias));
    ~DataModule();
    DataModule(const DataModule &) = delete;
    DataModule &operator=(const DataModule &) = delete;

    // Reads IP_Address of [ServerEngine_nxWinsockTransport] into ServerIP (empty when missing).
    void ReadServerInfo();
    // Connects and loads the accounts. On failure exactly one message box has been shown,
    // DbConnectFailed() is true and the result is false: the caller ends the program.
    bool DataModuleCreate();
    // Fills the account fields of the run settings from eMailConfig_Table; throws DbError.
    void LoadMailAccounts();

    // A database server restart or a dropped network link leaves a connection dead for good;
    // this asks the server on each connection and, where it does not answer, connects again.
    // Returns whether the connections are usable. Only between statements; statements kept
    // prepared (Sql::ReusedStatement) are prepared afresh on their next run (Sql::reopen).
    bool reconnectIfLost();

    QString serverName() const { return m_serverName; }
    // The settings of installation.ini, once DataModuleCreate has read them.
    const InstallationSettings &installation() const { return m_installation; }
    QSqlDatabase database() const;
    // The connection the alarm processing stores bodies on. On PostgreSQL one of its own, made
    // with the main one: a long body's transaction stays open there from one timer tick to the
    // next, and must not hold up the units of work of the mail cycle. On SQLite the main one:
    // the database has one writer at a time, and a body is stored within one tick.
    QSqlDatabase alarmsDatabase() const;

    // The address ReadServerInfo read.
    QString ServerIP() const { return m_serverIP; }
    bool DbConnectFailed() const { return m_dbConnectFailed; }

private:
    template <typename Step> bool guarded(const char *failureText, Step &&step);
    void openSession();
    void openDatabase();
    void openAlarmsConnection();
    QString alarmsConnectionName() const { return m_connectionName + QStringLiteral("-alarms"); }

    QString m_configDir;
    Options_Record &m_options;
    Notifier &m_notifier;
    QString m_connectionName;
    InstallationSettings m_installation;
    QString m_serverName;
    bool m_sessionOpen = false;
    QString m_serverIP;
    bool m_dbConnectFailed = false;
};
