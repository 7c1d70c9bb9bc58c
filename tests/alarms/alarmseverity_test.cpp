/*
 * Checks ClassifyAlarm against a hand-typed table of alarm names and their severities, 0 to 3,
 * with 9 as the answer for a name it does not match. The table serves two tests: one expects each
 * entry to give its listed severity, the other derives altered spellings from the entries and
 * expects 9 for those that are not entries themselves. A third test adds hand-picked near misses.
 * A deliberate change to the classified names or severities therefore needs the same change here.
 */
#include "alarms/alarmseverity.h"

#include <QSet>
#include <QString>

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

struct NamedSeverity {
    // Points at a string literal, so nothing is owned or freed. The tests convert it with
    // fromLatin1, so an entry must stay within Latin-1.
    const char *name;
    int severity;
};

// The names as the telephone system sends them, typed in separately from the program's table.
const std::vector<NamedSeverity> KnownAlarms = {
    // severity 3
    {"Power On Restart", 3}, {"Button Restart", 3}, {"MMC Restart", 3}, {"MCP Reset", 3}, {"LCP Restart", 3},
    {"PCM Switching", 3}, {"FLASH FORMAT Err", 3}, {"Invalid MMC Halt", 3}, {"DUAl PWR Error", 3},
    {"DUAl PWR Recovry", 3}, {"D-PWR FAN Error", 3}, {"D-PWR FAN Recov", 3}, {"PoE PWR Error", 3},
    {"PoE PWR Recov", 3}, {"PoE FAN Error", 3}, {"PoE FAN Recovory", 3}, {"PoE Battry Error", 3},
    {"PoE Battry Recov", 3}, {"MAIN PWR Error", 3}, {"MAIN PWR Recovry", 3}, {"MEDIA NOT UNMOUNT", 3},
    {"HDLC Comm Error", 3}, {"DTMF Fault", 3}, {"Tone Fault", 3}, {"CID DSP Fault", 3}, {"Low Battery", 3},
    {"WLI Restart", 3}, {"WLI Block", 3}, {"Bit Error Alarm", 3}, {"T1 Restart", 3}, {"PRI Restart", 3},
    {"BRI Restart", 3}, {"MGI Restart", 3}, {"MGI IP Duplicate", 3}, {"WBS Disconnect", 3},
    {"WBS connect", 3}, {"SVMi Restart", 3}, {"SVMi Halt", 3}, {"SVMi Down", 3}, {"MGI Self Restart", 3},
    {"MPS Restart", 3}, {"MPS Stop", 3}, {"OAS Start", 3}, {"Card Out", 3}, {"Card In", 3}, {"TODC Error", 3},
    {"LAN Printer Err", 3}, {"LAN Printer Rec", 3}, {"SPNet Link Error", 3}, {"SPNet Send Error", 3},
    {"SVMi Ready", 3}, {"SVMi Request", 3}, {"SVMi Ready End", 3}, {"SVMi Request End", 3},
    {"SVMi HDD Alarm", 3}, {"Manual Reset Req", 3}, {"Card Active", 3}, {"MEDIA CARD IN", 3},
    {"MEDIA CARD OUT", 3}, {"Sys Fan Stop", 3}, {"SYS Fan Run", 3}, {"CNF Start", 3}, {"SYS LAN LinkUp", 3},
    {"SIP INIT SUCCES", 3},
    // severity 2
    {"FAN Out of Order", 2}, {"FAN Recovery", 2}, {"CPU Overload", 2}, {"CPU Overload Rec", 2},
    {"SYS Overheat", 2}, {"SYS High Temp", 2}, {"SYS Normal Temp", 2}, {"PCM SW Init Fail", 2},
    {"PCM SW Init Rec", 2}, {"Memory Alarm", 2},
    // severity 1
    {"IPC MSGQ Over", 1}, {"IPC MSGQ Under", 1}, {"AC Pwr Loss", 1}, {"AC Pwr Recovery", 1},
    {"Low Battery Rec", 1}, {"D-BD Init Fault", 1}, {"D-BD Init Rec", 1}, {"Card Init Fault", 1},
    {"Card Init Rec", 1}, {"Sync Failure", 1}, {"Sync Recovery", 1}, {"Red Alarm", 1}, {"Red Alarm Rec", 1},
    {"PCM Loss", 1}, {"PCM Recovery", 1}, {"L2 Disconnect", 1}, {"L2 Connect", 1}, {"MGI NTWK Error", 1},
    {"MGI NTWK Rec", 1}, {"MGI DSP Error", 1}, {"MGI DSP Run", 1},
    // severity 0
    {"Yellow Alarm", 0}, {"Yellow Alarm Rec", 0}, {"Blue Alarm", 0}, {"Blue Alarm Rec", 0},
    {"SPID Init Error", 0}, {"SPID Init Rec", 0}, {"LPBK Error", 0}, {"LPBK Recovery", 0},
    {"BRI DL Unavail", 0}, {"BRI DI Recovery", 0}, {"Trunk Fault", 0}, {"Trunk Recovery", 0},
    {"Trunk Disconnect", 0}, {"Trunk Connect", 0}, {"T1 out Of Srv", 0}, {"T1 In Service", 0},
    {"SLI Fault", 0}, {"SLI Recovery", 0},
};

TEST(ClassifyAlarm, EveryKnownNameGivesItsSeverity)
{
    // Stops the test if an entry was dropped or added by accident; a deliberate change of the
    // table must change this number too. A name entered twice counts twice.
    ASSERT_EQ(KnownAlarms.size(), 113u);
    // EXPECT lets the loop go on after a mismatch, so one run lists every wrong name.
    for (const NamedSeverity &alarm : KnownAlarms)
        EXPECT_EQ(ClassifyAlarm(QString::fromLatin1(alarm.name)), alarm.severity) << alarm.name;
}

// A name is matched exactly: no case folding, no trimming, no prefix match.
TEST(ClassifyAlarm, VariantsOfKnownNamesGiveNine)
{
    QSet<QString> known;
    for (const NamedSeverity &alarm : KnownAlarms)
        known.insert(QString::fromLatin1(alarm.name));

    // The const view keeps the loop from detaching the implicitly shared set.
    for (const QString &name : std::as_const(known)) {
        // "Card In" gives "CARD IN", "card in", " Card In", "Card In ", "Card In" with a tab,
        // "Card I" and "Card Inx".
        const QString variants[] = {name.toUpper(), name.toLower(), u' ' + name, name + u' ', name + u'\t',
                                    name.left(name.size() - 1), name + u'x'};
        for (const QString &variant : variants) {
            // A variant can be a listed name itself: "MEDIA CARD IN" is unchanged by toUpper() and
            // rightly gives 3, so it is skipped.
            if (!known.contains(variant)) {
                EXPECT_EQ(ClassifyAlarm(variant), 9) << qPrintable(variant);
            }
        }
    }
}

TEST(ClassifyAlarm, NamesOutsideTheTable)
{
    // Slips the generated variants do not produce: toUpper() and toLower() change a whole name,
    // while "WBS Connect" differs from its entry in the case of one letter.
    const std::pair<const char *, int> cases[] = {
        {"", 9},
        {"DUAL PWR Error", 9},     // listed with a small l
        {"WBS Connect", 9},        // listed with a small c
        {"SIP INIT SUCCESS", 9},   // listed misspelt
        {"PoE FAN Recovery", 9},   // listed as "Recovory"
        {"D PWR FAN Error", 9},    // hyphen missing
        {"Red  Alarm", 9},         // two blanks
        {"Unknown Alarm", 9},
    };
    for (const auto &[name, severity] : cases)
        EXPECT_EQ(ClassifyAlarm(QString::fromLatin1(name)), severity) << name;
}

}  // namespace
