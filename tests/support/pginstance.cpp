/*
 * Sets up a throwaway PostgreSQL cluster in a temporary folder, runs it on a loopback port and
 * fills a database with the project's schema. start() goes through initdb, the choice of a port,
 * the server start, the database and its schema, and returns the text of the first step that
 * fails. The server's programs go through run(), and m_running tells whether there is a server to
 * stop. start() has to come first, since it sets the folder and port that restart() and
 * openConnection() use.
 */
#include "pginstance.h"

#include "testdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PgBin = QStringLiteral("/usr/lib/postgresql/15/bin");

}  // namespace

PgInstance::~PgInstance()
{
    // The members are destroyed after this body, so the server is down before m_dir deletes its
    // data folder.
    if (m_running)
        run({PgBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")),
             QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

QString PgInstance::unavailable()
{
    if (!QFile::exists(PgBin + QStringLiteral("/initdb")))
        return QStringLiteral("PostgreSQL 15 is not installed");
    // start() reads this user's ids when run as root, so ask here before calling it.
    if (::geteuid() == 0 && !getpwnam("postgres"))
        return QStringLiteral("there is no postgres user to run the server");
    return {};
}

// As the postgres user when root: the server refuses to run as root.
QString PgInstance::run(const QStringList &command, int timeoutMs) const
{
    QStringList full = command;
    // The "--" ends runuser's own options, so that -D, -m and the like reach the command.
    if (::geteuid() == 0)
        full = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + command;
    QProcess process;
    // Both channels in one, so the failure text below holds whatever the command printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The list is passed by reference, so the process gets it without the program name that
    // takeFirst() removed.
    process.start(full.takeFirst(), full);
    // Also false when the program could not be started at all, not only after the time-out.
    if (!process.waitForFinished(timeoutMs))
        return QStringLiteral("%1 did not finish").arg(command.first());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(command.first(), QString::fromLocal8Bit(process.readAll()));
    return {};
}

QString PgInstance::start()
{
    // In /tmp, where the postgres user can reach it.
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/varnex-pg-test-XXXXXX"));
    ::chmod(QFile::encodeName(m_dir->path()).constData(), 0755);
    // As root the folder belongs to root so far, but initdb runs as postgres and has to create
    // "data" in it.
    if (::geteuid() == 0) {
        const passwd *postgres = getpwnam("postgres");
        ::chown(QFile::encodeName(m_dir->path()).constData(), postgres->pw_uid, postgres->pw_gid);
    }
    QString failure = run({PgBin + QStringLiteral("/initdb"), QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")),
                           QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                           QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--auth-local=trust"),
                           QStringLiteral("--auth-host=trust")});
    if (!failure.isEmpty())
        return failure;
    {
        // Listening without a port number makes the system pick a free one. The block closes the
        // probe again, so that the server can bind that port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        m_port = probe.serverPort();
    }
    failure = startServer();
    if (!failure.isEmpty())
        return failure;

    const QString connection = QStringLiteral("pginstance-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        // The handle lives in this block because removeDatabase() needs every copy of the
        // connection gone.
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        admin.setHostName(QStringLiteral("127.0.0.1"));
        admin.setPort(m_port);
        admin.setUserName(QStringLiteral("postgres"));
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (!admin.open())
            failure = admin.lastError().text();
        else if (QSqlQuery create(admin); !create.exec(QStringLiteral(R"(CREATE DATABASE "Corvanta" ENCODING 'UTF8' TEMPLATE template0)")))
            failure = create.lastError().text();
        admin.close();
        // A PostgreSQL session belongs to one database, so the connection is reopened on the new
        // one for the schema.
        if (failure.isEmpty()) {
            admin.setDatabaseName(QStringLiteral("Corvanta"));
            if (!admin.open())
                failure = admin.lastError().text();
            else {
                try {
                    applySchemaFile(admin, schemaPath(TestDriver::PostgreSql));
                } catch (const std::exception &error) {
                    failure = QString::fromUtf8(error.what());
                }
            }
            admin.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return failure;
}

QString PgInstance::startServer()
{
    // -w returns only once the server is ready, or fails after the 60 seconds of -t. -k puts the
    // Unix socket into the test's folder. Without fsync, data is at risk only when the operating
    // system goes down, so committed rows survive kill() and restart().
    const QString failure = run({PgBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")),
                                 QStringLiteral("-l"), m_dir->filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                                 QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                                 QStringLiteral("-k %1 -p %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(m_dir->path()).arg(m_port),
                                 QStringLiteral("start")});
    m_running = failure.isEmpty();
    return failure;
}

void PgInstance::kill()
{
    // pg_ctl stop fails without a server, so a second call does nothing.
    if (!m_running)
        return;
    run({PgBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")), QStringLiteral("-m"),
         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    m_running = false;
}

QString PgInstance::restart()
{
    // Does nothing after an earlier kill(), so restart() works on a running server and on a
    // stopped one. m_port is kept, and clients find the server where it was.
    kill();
    return startServer();
}

QString PgInstance::openConnection(const QString &connectionName) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(m_port);
    db.setUserName(QStringLiteral("postgres"));
    db.setDatabaseName(QStringLiteral("Corvanta"));
    // The name stays registered even when opening fails, so the caller removes it in both cases.
    return db.open() ? QString() : db.lastError().text();
}
