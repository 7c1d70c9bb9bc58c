#pragma once

#include "store/datamodule.h"
#include "testdatabase.h"

#include <QSettings>
#include <QTemporaryDir>

// A configuration folder with server_info.ini and installation.ini pointing at a test database.
class ConfigFolder {
public:
    void writeServerInfo(const QString &address)
    {
        QSettings ini(path(DataModule::ServerInfoFile), QSettings::IniFormat);
        ini.setValue(QStringLiteral("ServerEngine_nxWinsockTransport/IP_Address"), address);
    }
    // pgPort 0: the test server's port.
    void writeInstallation(TestDriver driver, const QString &dataFolder, int pgPort = 0)
    {
        QSettings ini(path(InstallationSettings::FileName), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Database"));
        if (driver == TestDriver::Sqlite) {
            ini.setValue(QStringLiteral("Driver"), QStringLiteral("sqlite"));
            ini.setValue(QStringLiteral("DataFolder"), dataFolder);
        } else {
            const PgServer server = PgServer::fromEnvironment();
            ini.setValue(QStringLiteral("Driver"), QStringLiteral("postgresql"));
            ini.setValue(QStringLiteral("UserName"), server.user);
            ini.setValue(QStringLiteral("Password"), server.password);
            ini.setValue(QStringLiteral("Port"), pgPort ? pgPort : server.port);
        }
    }
    // installation.ini for a PostgreSQL server of the test's own (PgInstance) on that port: its
    // superuser, whose login is not checked.
    void writeOwnPgInstallation(int port)
    {
        QSettings ini(path(InstallationSettings::FileName), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Database"));
        ini.setValue(QStringLiteral("Driver"), QStringLiteral("postgresql"));
        ini.setValue(QStringLiteral("UserName"), QStringLiteral("postgres"));
        ini.setValue(QStringLiteral("Port"), port);
    }
    // Both files for a test database named "Corvanta".
    void pointAt(const TestDatabase &database)
    {
        writeServerInfo(QStringLiteral("127.0.0.1"));
        writeInstallation(database.driver(), database.folder());
    }
    QString path(const char *file = "") const { return m_dir.filePath(QLatin1String(file)); }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
