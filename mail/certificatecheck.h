#pragma once

#include "store/installationsettings.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

// The check of a POP3 server's certificate. Qt verifies the chain against the system's CAs (and
// those of an extra CA file) and the host name against the certificate; a pinned SHA-256
// fingerprint stands in for the CA and the host name, for a server with a certificate of its
// own making, and is then the only certificate accepted. Nothing else can switch the check off.
class CertificateCheck {
public:
    CertificateCheck() = default;
    explicit CertificateCheck(const Pop3Security &security) : m_caFile(security.caFile), m_pin(security.fingerprint) {}

    // The TLS settings of one connection: peer verification always on, the extra CA file read
    // afresh. Returns false with a reason when the CA file holds no certificate.
    bool configure(QSslConfiguration &configuration, QString *reason) const;

    bool pinned() const { return !m_pin.isEmpty(); }
    bool matchesPin(const QSslCertificate &presented) const;
    // Whether the pin vouches for the presented certificate despite what Qt found: only errors
    // of trust and name; a certificate out of its dates is refused also when pinned.
    bool pinCovers(const QSslCertificate &presented, const QList<QSslError> &errors) const;

    // Why a certificate is refused, in words an operator can act on: expired, self-signed,
    // wrong host name, unknown CA, not the pinned one; with the fingerprint to pin it by.
    QString refusal(const QSslCertificate &presented, const QList<QSslError> &errors, const QString &host) const;

    // "AB:CD:...", as openssl x509 -fingerprint -sha256 prints it.
    static QString fingerprint(const QSslCertificate &certificate);

private:
    QString m_caFile;
    QByteArray m_pin;
};
