#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QDir>

#include <sys/types.h>

// A Dovecot POP3 server of the test's own on 127.0.0.1 (plain USER/PASS, a maildir per user),
// with a configuration, users file and maildirs in a temporary folder; stopped by its pid when
// destroyed. Needs root, as Dovecot's processes run as other users.
class DovecotServer {
public:
    static constexpr auto UserName = "alarms";
    static inline const QStringList OneUser{QString::fromLatin1(UserName)};

    ~DovecotServer() { stop(); }

    // Why Dovecot cannot run here (not installed, not root); empty when it can.
    static QString missing();
    // Fails the calling test where VARNEX_TEST_REQUIRE_DOVECOT is set, skips it otherwise;
    // true when the test can go on.
    static bool availableOrSkip();

    // Returns an empty text once the server answers, otherwise what went wrong. Every user has
    // the same password.
    QString start(const QByteArray &password, const QStringList &users = OneUser);
    void stop();

    // Delivers a message as a mail server would: written to tmp/, then moved to new/.
    void deliver(const QByteArray &raw, const QString &user = QString::fromLatin1(UserName));
    int messagesInMaildir(const QString &user = QString::fromLatin1(UserName)) const;

    quint16 port = 0;

private:
    bool readPid();
    bool answers() const;

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/varnex-dovecot-XXXXXX")};
    pid_t m_pid = 0;
    uid_t m_mailUid = 0;
    gid_t m_mailGid = 0;
};
