/*
 * Turns installation.ini into one settings value, starting from the defaults and replacing them
 * key by key. Bad values are handled in two ways: those of the database, message size and mailbox
 * settings end load at once with an error text and no result, while problems with the POP3
 * security settings are gathered into one text that travels inside the result. Both functions read
 * through the same QSettings object, so a group opened on it has to be closed before a key of
 * another section is read.
 */
#include "store/installationsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>

namespace {

constexpr int Sha256Bytes = 32;

// "AB:CD:..." as openssl x509 -fingerprint -sha256 prints it, also with its "sha256 Fingerprint="
// in front, in lower case or without the colons. Returns the 32 bytes, or nothing.
std::optional<QByteArray> sha256Fingerprint(QString text)
{
    const qsizetype equals = text.lastIndexOf(u'=');
    if (equals >= 0)
        text = text.mid(equals + 1);
    // 32 hex pairs with 31 colons are 95 characters; without the colons 64 remain, the length
    // tested below.
    text.remove(u':');
    text = text.trimmed();
    if (text.size() != 2 * Sha256Bytes)
        return std::nullopt;
    for (const QChar c : std::as_const(text)) {
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

Pop3Security readPop3Security(QSettings &ini, const QString &configDir)
{
    Pop3Security result;
    ini.beginGroup(QStringLiteral("Pop3"));
    // Closes the group on return: load goes on to read Metrics/Listen and Mailbox/ConfigID, which
    // would otherwise be looked up below Pop3.
    const auto endGroup = qScopeGuard([&] { ini.endGroup(); });
    QStringList problems;
    // An unquoted value with a comma reads as a list.
    const auto text = [&](const char *key) {
        const QVariant value = ini.value(QLatin1String(key));
        if (value.metaType() == QMetaType::fromType<QStringList>())
            problems << QStringLiteral("put %1 in double quotes").arg(QLatin1String(key));
        // A list of several items converts to an empty string, so Security=tls,x falls back to
        // auto below; the problem noted above still marks the result unusable.
        return value.toString().trimmed();
    };

    QString mode = text("Security").toLower();
    if (mode.isEmpty())
        mode = QStringLiteral("auto");
    if (mode == u"auto")
        result.mode = Pop3Security::Mode::Auto;
    else if (mode == u"tls")
        result.mode = Pop3Security::Mode::Tls;
    else if (mode == u"starttls")
        result.mode = Pop3Security::Mode::StartTls;
    else if (mode == u"plain")
        result.mode = Pop3Security::Mode::Plain;
    else
        problems << QStringLiteral("Security=%1 is none of auto, tls, starttls, plain").arg(mode);

    const QString caFile = text("CaFile");
    // A relative path is resolved against the configuration folder, not the working directory; an
    // absolute one stays as it is.
    if (!caFile.isEmpty())
        result.caFile = QDir(configDir).absoluteFilePath(caFile);

    const QString fingerprint = text("Fingerprint");
    if (!fingerprint.isEmpty()) {
        if (const auto bytes = sha256Fingerprint(fingerprint))
            result.fingerprint = *bytes;
        else
            problems << QStringLiteral("Fingerprint is not a SHA-256 fingerprint (32 hex pairs, AB:CD:...)");
    }

    // Tests the texts as written rather than the result, so a malformed fingerprint counts as set
    // here too.
    if (result.mode == Pop3Security::Mode::Plain && (!caFile.isEmpty() || !fingerprint.isEmpty()))
        problems << QStringLiteral("Security=plain checks no certificate, yet CaFile or Fingerprint is set");
    if (!problems.isEmpty())
        result.unusable = problems.join(QStringLiteral("; "));
    return result;
}

}  // namespace

std::optional<InstallationSettings> InstallationSettings::load(const QString &configDir, QString *error)
{
    InstallationSettings result;
    // Set before the file is looked for, so that a missing file also yields a usable data folder.
    result.dataFolder = configDir;

    const QString path = QDir(configDir).filePath(QLatin1String(FileName));
    if (!QFileInfo::exists(path))
        return result;

    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("%1 cannot be read").arg(path);
        return std::nullopt;
    }
    ini.beginGroup(QStringLiteral("Database"));

    const QString driver = ini.value(QStringLiteral("Driver"), QStringLiteral("sqlite")).toString().trimmed().toLower();
    if (driver == u"sqlite") {
        result.driver = Driver::Sqlite;
    } else if (driver == u"postgresql") {
        result.driver = Driver::PostgreSql;
    } else {
        *error = QStringLiteral("%1: unknown Driver \"%2\"").arg(path, driver);
        return std::nullopt;
    }

    // An unquoted value with a comma reads as a list, which would silently become another text.
    for (auto [key, target] : {std::pair{"UserName", &result.DbUserName}, std::pair{"Password", &result.DbPassword}}) {
        const QVariant value = ini.value(QLatin1String(key));
        if (value.metaType() == QMetaType::fromType<QStringList>()) {
            *error = QStringLiteral("%1: put the %2 in double quotes").arg(path, QLatin1String(key));
            return std::nullopt;
        }
        *target = value.toString();
    }

    if (ini.contains(QStringLiteral("Port"))) {
        bool ok = false;
        // A Port key with an empty value fails the conversion and is refused; only a missing key
        // keeps the default.
        result.port = ini.value(QStringLiteral("Port")).toString().trimmed().toInt(&ok);
        if (!ok || result.port < 1 || result.port > 65535) {
            *error = QStringLiteral("%1: Port is not a port number").arg(path);
            return std::nullopt;
        }
    }

    const QString dataFolder = ini.value(QStringLiteral("DataFolder")).toString().trimmed();
    if (!dataFolder.isEmpty())
        result.dataFolder = QDir(configDir).absoluteFilePath(dataFolder);
    // The keys below carry their section in their name, which works only with no group open.
    ini.endGroup();

    if (const QVariant megabytes = ini.value(QStringLiteral("Pop3/MaxMessageMB")); megabytes.isValid()) {
        bool ok = false;
        const int value = megabytes.toString().trimmed().toInt(&ok);
        if (!ok || value < 1 || value > 4096) {
            *error = QStringLiteral("%1: [Pop3] MaxMessageMB is not a number of megabytes from 1 to 4096").arg(path);
            return std::nullopt;
        }
        // Widened before multiplying: the largest accepted value, 4096, gives 4,294,967,296 bytes,
        // more than an int holds.
        result.pop3MaxMessageBytes = qint64(value) * 1024 * 1024;
    }
    result.pop3 = readPop3Security(ini, configDir);
    if (!result.pop3.unusable.isEmpty())
        result.pop3.unusable = QStringLiteral("%1 [Pop3]: %2").arg(path, result.pop3.unusable);
    result.metricsListen = ini.value(QStringLiteral("Metrics/Listen")).toString().trimmed();

    const QString configId = ini.value(QStringLiteral("Mailbox/ConfigID")).toString().trimmed();
    if (!configId.isEmpty()) {
        bool ok = false;
        // Text that is no number is stored as 0 for a moment, but the check below then drops the
        // whole result. Row numbers start at 1, which leaves 0 free for MailAccounts to mean that
        // no row is named.
        result.mailboxConfigId = configId.toLongLong(&ok);
        if (!ok || *result.mailboxConfigId < 1) {
            *error = QStringLiteral("%1: the Mailbox ConfigID is not a row number").arg(path);
            return std::nullopt;
        }
    }
    return result;
}
