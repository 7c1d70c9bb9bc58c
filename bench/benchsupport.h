#pragma once

#include "store/datamodule.h"
#include "store/options.h"
#include "store/services.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <array>

// Shared by the benchmark programs. Their data lives in one folder (VARNEX_BENCH_DATA) that
// scripts/bench makes and varnex_bench_fixtures fills:
//   install/NAME/      an installation (server_info.ini, installation.ini, Corvanta.sqlite; or,
//                      for NAME-pg, the settings of a PostgreSQL login whose schema holds the tables)
//   mails/NAME.eml     sample mails as a POP3 client hands them over (CR LF line ends)
//   alarm-bodies/lines-N.txt   decoded alarm mail bodies of N alarm lines, one per timed call
namespace Bench {

// The alarm body sets: lines per body and how many bodies (one per timed call, every line new).
struct AlarmBodySet {
    int lines;
    int bodies;
};
inline constexpr std::array<AlarmBodySet, 3> AlarmBodySets{{{10, 500}, {100, 100}, {1000, 20}}};

// Every alarm body comes from this sender, a customer of the alarms installation, and is tied
// to this message row.
inline constexpr auto AlarmSender = "\"Site 07 PBX\" <pbx07@site07.example>";
inline constexpr auto AlarmMessageBcc = "52817-20250102-4711";

// The several-installations case: mails/mailboxes/boxM/ holds the alarm mails of mailbox M, each
// listing MailboxMailLines alarms of the site's customer from a pool of the alarms all mailboxes
// list and alarms of the mailbox's own.
inline constexpr int Mailboxes = 3;
inline constexpr int MailboxMails = 20;
inline constexpr int MailboxMailLines = 50;
inline constexpr int MailboxSharedAlarms = 100;
inline constexpr int MailboxOwnAlarms = 70;

// Bodies in a file are separated by this character, which no body holds.
inline constexpr char BodySeparator = '\x1e';

QString dataDir();
QString dataFile(const QString &relative);
QString installation(const QString &name);
// Whether the data folder holds the installation (the PostgreSQL ones exist only while
// scripts/bench runs its server).
bool hasInstallation(const QString &name);
inline constexpr auto NoInstallation = "no such installation (scripts/bench makes the PostgreSQL ones with its server)";
// The whole file; throws std::runtime_error when it cannot be read.
QByteArray readFile(const QString &path);
QStringList alarmBodies(int lines);

class QuietStatus final : public StatusSink {
public:
    void ShowStatus(const QString &, StatusPanel) override {}
    void SetBusyCursor(bool) override {}
};

// A message box during a benchmark means its data is broken: the text is thrown instead.
class ThrowingNotifier final : public Notifier {
public:
    void showMessageBox(MessageBoxKind, const QString &caption, const QString &text) override;
};

// The connection to an installation's database, made the way the program makes it.
class Connection {
public:
    explicit Connection(const QString &installationName);
    QSqlDatabase db() const { return m_module.database(); }

private:
    Options_Record m_options;
    ThrowingNotifier m_notifier;
    DataModule m_module;
};

// Resident memory of this process (VmRSS and its peak VmHWM), in KiB.
struct Residency {
    qint64 residentKb = 0;
    qint64 peakKb = 0;
};
Residency residency();
// Starts a new peak: VmHWM drops to the current VmRSS.
void resetPeak();

}  // namespace Bench
