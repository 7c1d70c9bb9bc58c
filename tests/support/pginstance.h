#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A PostgreSQL server of the test's own on 127.0.0.1, for tests that stop and restart it; the
// shared test server must stay up for the other tests. It holds a database "Corvanta" with the
// project's schema; the host login is not checked (trust). Needs the server binaries and, when
// run as root, the postgres user.
class PgInstance {
public:
    ~PgInstance();

    // Why it cannot run here; empty when it can.
    static QString unavailable();
    // Returns an empty text once the server answers and the database is made, else what failed.
    QString start();
    // Stops at once, as a crash would (open connections are cut); start() brings it back.
    void kill();
    // Starts it again on the same port and data; empty text on success.
    QString restart();

    int port() const { return m_port; }
    // Adds and opens a connection of that name to its "Corvanta"; empty text on success, else
    // what failed. The caller removes the connection.
    QString openConnection(const QString &connectionName) const;

private:
    QString run(const QStringList &command, int timeoutMs = 60'000) const;
    QString startServer();

    std::unique_ptr<QTemporaryDir> m_dir;
    int m_port = 0;
    bool m_running = false;
};
