#include "store/installationsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

std::optional<InstallationSettings> InstallationSettings::load(const QString &configDir, QString *error)
{
    InstallationSettings result;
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
        result.port = ini.value(QStringLiteral("Port")).toString().trimmed().toInt(&ok);
        if (!ok || result.port < 1 || result.port > 65535) {
            *error = QStringLiteral("%1: Port is not a port number").arg(path);
            return std::nullopt;
        }
    }

    const QString dataFolder = ini.value(QStringLiteral("DataFolder")).toString().trimmed();
    if (!dataFolder.isEmpty())
        result.dataFolder = QDir(configDir).absoluteFilePath(dataFolder);
    ini.endGroup();

    const QString configId = ini.value(QStringLiteral("Mailbox/ConfigID")).toString().trimmed();
    if (!configId.isEmpty()) {
        bool ok = false;
        result.mailboxConfigId = configId.toLongLong(&ok);
        if (!ok || *result.mailboxConfigId < 1) {
            *error = QStringLiteral("%1: the Mailbox ConfigID is not a row number").arg(path);
            return std::nullopt;
        }
    }
    return result;
}
