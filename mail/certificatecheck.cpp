/*
 * Sets up TLS verification for a connection and then judges or explains its outcome. Configuration
 * comes before the handshake, as it decides which CAs Qt verifies against; the pin plays no part
 * there and is compared only once a certificate has been presented. Acceptance under a pin and the
 * refusal text both work from Qt's error list and share one classification of trust and name
 * errors.
 */
#include "mail/certificatecheck.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSslSocket>
#include <QStringList>

namespace {

// What a pin answers for: who issued the certificate and which name it carries.
bool isTrustOrNameError(QSslError::SslError error)
{
    // An error not listed here, such as an expired date, falls to the default and is one no pin
    // can excuse.
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

// The names a certificate is valid for: its subject alternative names, else its common name.
QString namesOf(const QSslCertificate &certificate)
{
    QStringList names;
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
        names << it.value();
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", "));
}

}  // namespace

bool CertificateCheck::configure(QSslConfiguration &configuration, QString *reason) const
{
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (m_caFile.isEmpty())
        return true;
    if (!QFileInfo(m_caFile).isReadable()) {
        *reason = QStringLiteral("the CA file %1 cannot be read").arg(m_caFile);
        return false;
    }
    // FixedString takes the path literally, so a '*' or '[' in a file name is no wildcard.
    const QList<QSslCertificate> extra =
        QSslCertificate::fromPath(m_caFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (extra.isEmpty()) {
        *reason = QStringLiteral("the CA file %1 holds no PEM certificate").arg(m_caFile);
        return false;
    }
    // Setting the CA list replaces it, so the system's CAs are put in again; without them only the
    // extra file would count.
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    return true;
}

bool CertificateCheck::matchesPin(const QSslCertificate &presented) const
{
    // The digest is 32 raw bytes, so the pin must be raw as well, not hex text.
    return pinned() && !presented.isNull() && presented.digest(QCryptographicHash::Sha256) == m_pin;
}

bool CertificateCheck::pinCovers(const QSslCertificate &presented, const QList<QSslError> &errors) const
{
    if (!matchesPin(presented))
        return false;
    // An empty error list passes too: the matching pin is then enough.
    return std::all_of(errors.cbegin(), errors.cend(), [](const QSslError &error) { return isTrustOrNameError(error.error()); });
}

QString CertificateCheck::refusal(const QSslCertificate &presented, const QList<QSslError> &errors, const QString &host) const
{
    QStringList reasons;
    const auto add = [&](const QString &reason) {
        // Several errors can give the same words: UnableToGetLocalIssuerCertificate and
        // UnableToVerifyFirstCertificate both become one "unknown CA".
        if (!reasons.contains(reason))
            reasons << reason;
    };
    for (const QSslError &error : errors) {
        // The error may concern another certificate of the chain, whose dates are then the ones to
        // report.
        const QSslCertificate &certificate = error.certificate().isNull() ? presented : error.certificate();
        switch (error.error()) {
        case QSslError::CertificateExpired:
            add(QStringLiteral("expired on %1").arg(certificate.expiryDate().toString(Qt::ISODate)));
            break;
        case QSslError::CertificateNotYetValid:
            add(QStringLiteral("not valid before %1").arg(certificate.effectiveDate().toString(Qt::ISODate)));
            break;
        case QSslError::SelfSignedCertificate:
            add(QStringLiteral("self-signed"));
            break;
        case QSslError::HostNameMismatch:
            add(QStringLiteral("wrong host name (the certificate is for %1, not %2)").arg(namesOf(presented), host));
            break;
        default:
            if (isTrustOrNameError(error.error()))
                add(QStringLiteral("unknown CA (issued by %1)").arg(presented.issuerDisplayName()));
            else
                add(error.errorString());
            break;
        }
    }
    // A pin mismatch can be the sole reason, when Qt itself found no error.
    if (pinned() && !presented.isNull() && !matchesPin(presented))
        add(QStringLiteral("not the pinned certificate"));
    QString text = QStringLiteral("certificate refused: ") + reasons.join(QStringLiteral("; "));
    if (!presented.isNull())
        text += QStringLiteral("; the server presented SHA-256 ") + fingerprint(presented);
    return text;
}

QString CertificateCheck::fingerprint(const QSslCertificate &certificate)
{
    // 32 bytes become 64 hex digits and 31 colons, 95 characters.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}
