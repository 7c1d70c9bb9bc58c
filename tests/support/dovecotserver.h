#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>
#include <sys/types.h>

#include <gtest/gtest.h>

// The certificate and key a Dovecot server presents, PEM files it can read.
struct DovecotTls {
    QString certificate;
    QString key;
};

// One Dovecot POP3 server on 127.0.0.1 with a configuration, users file and maildirs of its own
// in a temporary folder, for the user "alarms" or the users given; stopped by its pid when
// destroyed. Without TLS
// it speaks plain text only. With TLS it has ssl = required: STLS on its plain listener and TLS
// from the first byte on a second one. (Dovecot takes a connection whose two ends have the same
// address for a secure one and lets it log in without TLS.)
class DovecotServer {
public:
    static constexpr auto UserName = "alarms";
    static inline const QStringList OneUser{QString::fromLatin1(UserName)};

    // Why Dovecot cannot run here (not installed, no root); empty when it can.
    static QString unavailable();
    // Set by scripts/test for root: then a Dovecot that cannot run fails the test.
    static bool required();

    ~DovecotServer() { stop(); }

    // Returns an empty text once the server answers, otherwise what went wrong. Every user has
    // the same password.
    QString start(const QByteArray &password, const std::optional<DovecotTls> &tls = std::nullopt,
                  const QStringList &users = OneUser);
    // Asks the server to stop and returns at once; Dovecot takes about 3 s, so stop several
    // servers this way before the destructors wait for them.
    void requestStop();
    void stop();

    // Delivers a message as a mail server would: written to tmp/, then moved to new/.
    void deliver(const QByteArray &raw, const QString &user = QString::fromLatin1(UserName));
    int messagesInMaildir(const QString &user = QString::fromLatin1(UserName)) const;

    quint16 port = 0;     // plain text, with STLS when the server has TLS
    quint16 tlsPort = 0;  // TLS from the first byte; 0 without TLS

private:
    bool readPid();
    bool answers() const;

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/varnex-dovecot-XXXXXX")};
    pid_t m_pid = 0;
    uid_t m_mailUid = 0;
    gid_t m_mailGid = 0;
};

// Skips the test when something it needs is missing (the text says what), or fails it where
// the Dovecot tests are required.
#define VARNEX_SKIP_IF_MISSING(what)                                         \
    do {                                                                     \
        const QString missing = (what);                                      \
        if (!missing.isEmpty()) {                                            \
            if (DovecotServer::required())                                   \
                FAIL() << missing.toStdString();                             \
            GTEST_SKIP() << missing.toStdString();                           \
        }                                                                    \
    } while (false)
#define VARNEX_SKIP_WITHOUT_DOVECOT() VARNEX_SKIP_IF_MISSING(DovecotServer::unavailable())
