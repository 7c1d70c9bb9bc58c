#include "store/datamodule.h"

#include "store/logging.h"
#include "store/mailaccounts.h"
#include "store/sqlsupport.h"
#include "store/uidledger.h"

#include <QDir>
#include <QSettings>
#include <QSqlError>
#include <QUrl>

namespace {

constexpr auto SqliteDriver = "QSQLITE";
constexpr auto PostgresDriver = "QPSQL";
constexpr auto SqliteFileSuffix = ".sqlite";
// The database every PostgreSQL server has; used only to tell an unreachable server or a refused
// login from a server that lacks the "Corvanta" database.
constexpr auto PostgresMaintenanceDb = "postgres";
constexpr int ConnectTimeoutSeconds = 10;
constexpr int SqliteBusyTimeoutMs = 5000;
// The log is bounded: a checkpoint every 1,000 pages (SQLite's own default, about 4 MB), and a
// log file cut back to 4 MB after it was reset, so that a disk with little room left is not
// filled by the log, and room freed on it is not taken again by one.
constexpr int SqliteCheckpointPages = 1000;
constexpr int SqliteLogLimitBytes = 4 * 1024 * 1024;

}  // namespace

DataModule::DataModule(QString configDir, Options_Record &options, Notifier &notifier, QString connectionName)
    : m_configDir(std::move(configDir)), m_options(options), m_notifier(notifier),
      m_connectionName(std::move(connectionName))
{
}

DataModule::~DataModule()
{
    for (const QString &name : {alarmsConnectionName(), m_connectionName}) {
        if (!QSqlDatabase::contains(name))
            continue;
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

QSqlDatabase DataModule::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

QSqlDatabase DataModule::alarmsDatabase() const
{
    return QSqlDatabase::contains(alarmsConnectionName()) ? QSqlDatabase::database(alarmsConnectionName(), false)
                                                          : database();
}

void DataModule::ReadServerInfo()
{
    const QSettings ini(QDir(m_configDir).filePath(QLatin1String(ServerInfoFile)), QSettings::IniFormat);
    m_serverIP = ini.value(QStringLiteral("ServerEngine_nxWinsockTransport/IP_Address"), QString()).toString();
}

template <typename Step> bool DataModule::guarded(const char *failureText, Step &&step)
{
    try {
        step();
        return true;
    } catch (const std::exception &failure) {
        // The box shows no detail of the failure; the detail is for a debugging log only.
        qCDebug(lcStore) << "connection step failed:" << failure.what();
        m_notifier.showMessageBox(MessageBoxKind::Error, QStringLiteral("Error"), QString::fromLatin1(failureText));
        m_dbConnectFailed = true;
        return false;
    }
}

bool DataModule::DataModuleCreate()
{
    m_dbConnectFailed = false;
    ReadServerInfo();
    if (m_serverIP.isEmpty()) {
        m_dbConnectFailed = true;
        m_notifier.showMessageBox(MessageBoxKind::Warning, QStringLiteral("Warning"),
                                  QString::fromLatin1(NotConfiguredText));
        return false;
    }

    // Each step reports its own failure; the steps after a failed one are skipped.
    const bool connected =
        guarded(TransportFailedText,
                [&] { m_serverName = QStringLiteral("Orlent_Systems@") + m_serverIP; })
        && guarded(TransportFailedText,
                   [&] {
                       QString error;
                       const auto settings = InstallationSettings::load(m_configDir, &error);
                       if (!settings)
                           throw DbError(error.toStdString());
                       m_installation = *settings;
                       const char *driver =
                           m_installation.driver == InstallationSettings::Driver::Sqlite ? SqliteDriver : PostgresDriver;
                       if (!QSqlDatabase::isDriverAvailable(QLatin1String(driver)))
                           throw DbError(std::string("SQL driver not available: ") + driver);
                       QSqlDatabase::addDatabase(QLatin1String(driver), m_connectionName);
                   })
        && guarded(SessionFailedText, [&] { openSession(); })
        && guarded(DatabaseFailedText, [&] {
               openDatabase();
               openAlarmsConnection();
               UidLedger::ensureTable(database());
               LoadMailAccounts();
           });
    return connected;
}

void DataModule::openSession()
{
    QSqlDatabase db = database();
    db.setUserName(m_installation.DbUserName);
    db.setPassword(m_installation.DbPassword);
    if (m_installation.driver != InstallationSettings::Driver::PostgreSql)
        return;  // an embedded database has no server to log in to

    db.setHostName(m_serverIP);
    db.setPort(m_installation.port);
    // Keepalives let a dead server or link show as a failed statement instead of a hang.
    db.setConnectOptions(QStringLiteral("connect_timeout=%1;keepalives=1;keepalives_idle=30;keepalives_interval=10;"
                                        "keepalives_count=3")
                             .arg(ConnectTimeoutSeconds));
    db.setDatabaseName(QLatin1String(DatabaseAlias));
    m_sessionOpen = db.open();
    if (m_sessionOpen)
        return;

    const QString firstError = db.lastError().text();
    const QString probeName = m_connectionName + QStringLiteral("-probe");
    bool serverAnswers = false;
    {
        QSqlDatabase probe = QSqlDatabase::cloneDatabase(db, probeName);
        probe.setDatabaseName(QLatin1String(PostgresMaintenanceDb));
        serverAnswers = probe.open();
        probe.close();
    }
    QSqlDatabase::removeDatabase(probeName);
    if (!serverAnswers)
        throw DbError(firstError.toStdString());
}

void DataModule::openAlarmsConnection()
{
    if (m_installation.driver != InstallationSettings::Driver::PostgreSql)
        return;
    QSqlDatabase alarms = QSqlDatabase::cloneDatabase(database(), alarmsConnectionName());
    if (!alarms.open())
        throw DbError(alarms.lastError().text().toStdString());
}

void DataModule::openDatabase()
{
    QSqlDatabase db = database();
    if (m_installation.driver == InstallationSettings::Driver::PostgreSql) {
        if (!m_sessionOpen)
            throw DbError(db.lastError().text().toStdString());
        return;
    }

    // mode=rw opens an existing file only: a missing database is an unknown alias.
    const QString path = QDir(m_installation.dataFolder).filePath(QLatin1String(DatabaseAlias) + QLatin1String(SqliteFileSuffix));
    db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=rw"));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteBusyTimeoutMs));
    if (!db.open())
        throw DbError(db.lastError().text().toStdString());
    QSqlQuery wal(db);
    if (!wal.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
        qCDebug(lcStore) << "WAL mode not set:" << wal.lastError().text();
    // In WAL mode NORMAL syncs the disk at checkpoints only, instead of once per commit. A power
    // cut may undo the last commits, never damage the file; commits that must not be undone are
    // made durable when it matters (Sql::makeCommitsDurable).
    if (!wal.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        qCDebug(lcStore) << "synchronous mode not set:" << wal.lastError().text();
    if (!wal.exec(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(SqliteCheckpointPages)))
        qCDebug(lcStore) << "checkpoint interval not set:" << wal.lastError().text();
    if (!wal.exec(QStringLiteral("PRAGMA journal_size_limit = %1").arg(SqliteLogLimitBytes)))
        qCDebug(lcStore) << "log size limit not set:" << wal.lastError().text();
}

bool DataModule::reconnectIfLost()
{
    bool usable = true;
    QList<QSqlDatabase> connections{database()};
    if (QSqlDatabase::contains(alarmsConnectionName()))
        connections.append(alarmsDatabase());
    for (QSqlDatabase &db : connections) {
        {
            QSqlQuery ping(db);
            if (db.isOpen() && ping.exec(QStringLiteral("SELECT 1")))
                continue;
        }
        qCWarning(lcStore).noquote() << "the database connection" << db.connectionName() << "was lost; connecting again";
        if (!Sql::reopen(db)) {
            qCWarning(lcStore) << "no database connection yet";
            usable = false;
            continue;
        }
        qCInfo(lcStore) << "connected to the database again";
    }
    return usable;
}

void DataModule::LoadMailAccounts()
{
    // An installation that names its POP3 row polls that mailbox and no other: with several
    // installations on one database, each would otherwise poll the last POP3 row.
    const std::optional<qint64> namedPopRow = m_installation.mailboxConfigId;
    m_options.PopConfigID = namedPopRow;
    const MailAccounts accounts(database(), namedPopRow);
    for (const int protocol : {Protocols::Pop3, Protocols::Smtp}) {
        if (const std::optional<MailAccount_Record> account = accounts.load(protocol))
            setAccount(m_options, protocol, *account);
    }
    if (namedPopRow && !m_options.PopValid) {
        qCWarning(lcStore) << "installation.ini names the POP3 account with ConfigID" << *namedPopRow
                           << "but eMailConfig_Table has no POP3 row (Protocol 0) with it; no mailbox is polled";
    }
}
