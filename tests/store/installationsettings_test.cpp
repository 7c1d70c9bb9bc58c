/*
 * Writes small INI files into temporary folders and checks what InstallationSettings::load makes
 * of them. A bad value in the Database or Mailbox section makes load return nothing and fill the
 * error text, while a bad Pop3 value leaves the settings loaded and puts the reason in
 * pop3.unusable. Defaults and the resolving of relative paths against the configuration folder are
 * checked along the way. The file is closed before load reads it, since buffered text might
 * otherwise not be on disk.
 */
#include "store/installationsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One INI text and the settings expected from it. When usable is false, the fields after it are
// not compared.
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
    // Port 5432 is the default wherever a usable case names none. A comma outside quotes splits a
    // value into a list in QSettings' INI format, so "a,b" is refused instead of being cut short,
    // while the quoted form keeps comma, semicolon and escaped quote. For the mailbox, " 7 " gives
    // 7, but 0 is refused although it is a number.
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
        // Without a text no file is created, and load must still succeed with the defaults.
        if (c.text) {
            // The QFile lives only in this block, so its destructor flushes and closes it before
            // load opens the same path.
            QFile file(dir.filePath(QLatin1String(InstallationSettings::FileName)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        QString error;
        const auto settings = InstallationSettings::load(dir.path(), &error);
        ASSERT_EQ(settings.has_value(), c.usable) << error.toStdString();
        if (!settings) {
            // A refusal has to come with a reason for the caller to show.
            EXPECT_FALSE(error.isEmpty());
            // An empty optional must not be dereferenced by the comparisons below.
            continue;
        }
        EXPECT_EQ(settings->DbUserName, QString::fromLatin1(c.userName));
        EXPECT_EQ(settings->DbPassword, QString::fromLatin1(c.password));
        EXPECT_EQ(settings->port, c.port);
        EXPECT_EQ(settings->mailboxConfigId, c.mailboxConfigId);
        EXPECT_EQ(settings->dataFolder, dir.path()) << "SQLite's folder defaults to the configuration folder";
    }
}

TEST(InstallationSettings, MetricsAddressAsWrittenAndNoneWithoutIt)
{
    // The address is kept as text with the surrounding blanks removed, brackets and port included.
    // Without a Metrics section the result is an empty string, not an error.
    for (const auto &[text, listen] : {std::pair{"[Metrics]\nListen= [::1]:9464 \n", "[::1]:9464"},
                                       std::pair{"[Database]\nDriver=sqlite\n", ""}}) {
        SCOPED_TRACE(text);
        QTemporaryDir dir;
        QFile file(dir.filePath(QLatin1String(InstallationSettings::FileName)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QString error;
        const auto settings = InstallationSettings::load(dir.path(), &error);
        ASSERT_TRUE(settings) << error.toStdString();
        EXPECT_EQ(settings->metricsListen, QString::fromLatin1(listen));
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
    // The relative "data" is joined to the folder given to load, so it does not depend on the
    // working directory of the process.
    EXPECT_EQ(settings->dataFolder, QDir(dir.path()).filePath(QStringLiteral("data")));
    // The file names no driver, so this also pins down SQLite as the default.
    EXPECT_EQ(settings->driver, InstallationSettings::Driver::Sqlite);
}

// [Pop3] never fails the start-up: a value that cannot be used is kept as the reason, and the
// mail check reports it instead of connecting with weaker settings than were meant.
TEST(InstallationSettings, Pop3SecurityAsWrittenOrTheReasonItCannotBeUsed)
{
    // 32 byte pairs, the length of a SHA-256 digest. The cases derive their variants from this one
    // text.
    const QByteArray hex = "9A:3E:0B:71:C4:5D:28:F6:13:8E:A0:67:D2:4B:99:1C:E5:30:7F:86:2A:DB:44:0E:B8:61:F3:5C:97:2D:10:AC";
    // replace() changes the array it is called on, so it works on a copy and leaves the colons in
    // hex for the cases below.
    const QByteArray digest = QByteArray::fromHex(QByteArray(hex).replace(':', ""));
    // Cases with a text in the last column are checked for that part of the reason only; their
    // mode, caFile and fingerprint are not compared. Cutting three characters from the fingerprint
    // removes ":AC" and leaves 31 of 32 bytes, which must be reported and not accepted as a
    // shorter pin. Plain security with a pin is reported as well, although each setting is valid
    // by itself.
    const struct {
        const char *what;
        QByteArray section;
        Pop3Security::Mode mode;
        const char *caFile;  // relative to the configuration folder
        QByteArray fingerprint;
        const char *unusable;  // a part of the reason, or nothing
    } cases[] = {
        {"no section", "", Pop3Security::Mode::Auto, "", {}, nullptr},
        {"tls, in capitals", "Security=TLS\n", Pop3Security::Mode::Tls, "", {}, nullptr},
        {"starttls with a CA file", "Security=starttls\nCaFile=certs/ca.pem\n", Pop3Security::Mode::StartTls,
         "certs/ca.pem", {}, nullptr},
        {"plain", "Security=plain\n", Pop3Security::Mode::Plain, "", {}, nullptr},
        {"a fingerprint as openssl prints it", "Fingerprint=sha256 Fingerprint=" + hex + "\n", Pop3Security::Mode::Auto,
         "", digest, nullptr},
        {"a fingerprint in lower case without colons", "Fingerprint=" + QByteArray(hex).replace(':', "").toLower() + "\n",
         Pop3Security::Mode::Auto, "", digest, nullptr},
        {"a mistyped mode", "Security=tsl\n", Pop3Security::Mode::Auto, "", {}, "Security=tsl"},
        {"a fingerprint one pair short", "Fingerprint=" + hex.left(hex.size() - 3) + "\n", Pop3Security::Mode::Auto, "",
         {}, "Fingerprint"},
        {"a fingerprint that is no hex", "Fingerprint=" + QByteArray(hex).replace("9A", "ZZ") + "\n",
         Pop3Security::Mode::Auto, "", {}, "Fingerprint"},
        {"plain with a pin", "Security=plain\nFingerprint=" + hex + "\n", Pop3Security::Mode::Plain, "", digest,
         "Security=plain"},
        {"an unquoted comma", "CaFile=a,b.pem\n", Pop3Security::Mode::Auto, "", {}, "double quotes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QFile file(dir.filePath(QLatin1String(InstallationSettings::FileName)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The Database section is the same valid one in each case, so differences in the result
        // come from the Pop3 lines. An empty section text leaves a bare [Pop3] header, which must
        // give the defaults.
        file.write("[Database]\nDriver=sqlite\n[Pop3]\n" + c.section);
        file.close();
        QString error;
        const auto settings = InstallationSettings::load(dir.path(), &error);
        ASSERT_TRUE(settings) << error.toStdString();
        if (c.unusable) {
            EXPECT_TRUE(settings->pop3.unusable.contains(QLatin1String(c.unusable))) << settings->pop3.unusable.toStdString();
            // The reason also names the settings file, so that whoever reads it knows where to
            // correct the value.
            EXPECT_TRUE(settings->pop3.unusable.contains(QLatin1String(InstallationSettings::FileName)));
            continue;
        }
        EXPECT_EQ(settings->pop3.unusable, QString());
        EXPECT_EQ(settings->pop3.mode, c.mode);
        // *c.caFile looks at the first character: an empty text expects no CA file, while
        // "certs/ca.pem" expects that path below the configuration folder.
        EXPECT_EQ(settings->pop3.caFile, *c.caFile ? QDir(dir.path()).filePath(QLatin1String(c.caFile)) : QString());
        EXPECT_EQ(settings->pop3.fingerprint, c.fingerprint);
    }
}

}  // namespace
