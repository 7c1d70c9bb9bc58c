#include "store/installationsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct IniCase {
    const char *what;
    const char *text;  // nullptr: no file
    bool usable;
    const char *userName;
    const char *password;
    int port;
    std::optional<qint64> mailboxConfigId = std::nullopt;
};

TEST(InstallationSettings, ValuesAsWrittenOrAClearRefusal)
{
    const IniCase cases[] = {
        {"no file", nullptr, true, "", "", 5432},
        {"PostgreSQL login", "[Database]\nDriver=postgresql\nUserName=varnex\nPassword=s3cret\nPort=5433\n", true, "varnex",
         "s3cret", 5433},
        {"quoted password with comma, semicolon, quote", "[Database]\nPassword=\"a,b;c\\\"d\"\n", true, "", "a,b;c\"d", 5432},
        {"unquoted comma", "[Database]\nPassword=a,b\n", false, "", "", 0},
        {"unknown driver", "[Database]\nDriver=nexus\n", false, "", "", 0},
        {"port not a number", "[Database]\nPort=54x\n", false, "", "", 0},
        {"port out of range", "[Database]\nPort=70000\n", false, "", "", 0},
        {"mailbox named", "[Database]\nDriver=postgresql\n[Mailbox]\nConfigID= 7 \n", true, "", "", 5432, 7},
        {"mailbox ConfigID not a number", "[Mailbox]\nConfigID=seven\n", false, "", "", 0},
        {"mailbox ConfigID not a row number", "[Mailbox]\nConfigID=0\n", false, "", "", 0},
    };
    for (const IniCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        if (c.text) {
            QFile file(dir.filePath(QLatin1String(InstallationSettings::FileName)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        QString error;
        const auto settings = InstallationSettings::load(dir.path(), &error);
        ASSERT_EQ(settings.has_value(), c.usable) << error.toStdString();
        if (!settings) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(settings->DbUserName, QString::fromLatin1(c.userName));
        EXPECT_EQ(settings->DbPassword, QString::fromLatin1(c.password));
        EXPECT_EQ(settings->port, c.port);
        EXPECT_EQ(settings->mailboxConfigId, c.mailboxConfigId);
        EXPECT_EQ(settings->dataFolder, dir.path()) << "SQLite's folder defaults to the configuration folder";
    }
}

TEST(InstallationSettings, RelativeDataFolderIsInsideTheConfigurationFolder)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QLatin1String(InstallationSettings::FileName)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Database]\nDataFolder=data\n");
    file.close();
    QString error;
    const auto settings = InstallationSettings::load(dir.path(), &error);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->dataFolder, QDir(dir.path()).filePath(QStringLiteral("data")));
    EXPECT_EQ(settings->driver, InstallationSettings::Driver::Sqlite);
}

}  // namespace
