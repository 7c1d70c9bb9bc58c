/*
 * Turns an alarm name into the number that AlarmParser writes to the MinMarAlarm column. The names
 * sit in a constant table, which the first call copies into a hash; later calls only read that
 * hash. A name without an entry gives UnknownSeverity, so an unfamiliar alarm is still stored.
 */
#include "alarms/alarmseverity.h"

#include <QHash>
#include <array>
#include <string_view>

namespace {

// The table's size is written out: an entry more than it does not compile, while one fewer leaves
// an empty name with severity 0, which an alarm without a name would then match.
struct SeverityEntry {
    // Views a string literal, which lives as long as the program, so the table can be constexpr.
    std::string_view name;
    int severity;
};

// The names exactly as the telephone system spells them, misspellings included.
constexpr std::array<SeverityEntry, 113> SeverityTable{{
    {"Power On Restart", 3}, {"Button Restart", 3}, {"MMC Restart", 3}, {"MCP Reset", 3},
    {"LCP Restart", 3}, {"PCM Switching", 3}, {"FLASH FORMAT Err", 3}, {"Invalid MMC Halt", 3},
    {"DUAl PWR Error", 3}, {"DUAl PWR Recovry", 3}, {"D-PWR FAN Error", 3}, {"D-PWR FAN Recov", 3},
    {"PoE PWR Error", 3}, {"PoE PWR Recov", 3}, {"PoE FAN Error", 3}, {"PoE FAN Recovory", 3},
    {"PoE Battry Error", 3}, {"PoE Battry Recov", 3}, {"MAIN PWR Error", 3}, {"MAIN PWR Recovry", 3},
    {"MEDIA NOT UNMOUNT", 3}, {"HDLC Comm Error", 3}, {"DTMF Fault", 3}, {"Tone Fault", 3},
    {"CID DSP Fault", 3}, {"Low Battery", 3}, {"WLI Restart", 3}, {"WLI Block", 3},
    {"Bit Error Alarm", 3}, {"T1 Restart", 3}, {"PRI Restart", 3}, {"BRI Restart", 3},
    {"MGI Restart", 3}, {"MGI IP Duplicate", 3}, {"WBS Disconnect", 3}, {"WBS connect", 3},
    {"SVMi Restart", 3}, {"SVMi Halt", 3}, {"SVMi Down", 3}, {"MGI Self Restart", 3},
    {"MPS Restart", 3}, {"MPS Stop", 3}, {"OAS Start", 3}, {"Card Out", 3},
    {"Card In", 3}, {"TODC Error", 3}, {"LAN Printer Err", 3}, {"LAN Printer Rec", 3},
    {"SPNet Link Error", 3}, {"SPNet Send Error", 3}, {"SVMi Ready", 3}, {"SVMi Request", 3},
    {"SVMi Ready End", 3}, {"SVMi Request End", 3}, {"SVMi HDD Alarm", 3}, {"Manual Reset Req", 3},
    {"Card Active", 3}, {"MEDIA CARD IN", 3}, {"MEDIA CARD OUT", 3}, {"Sys Fan Stop", 3},
    {"SYS Fan Run", 3}, {"CNF Start", 3}, {"SYS LAN LinkUp", 3}, {"SIP INIT SUCCES", 3},

    {"FAN Out of Order", 2}, {"FAN Recovery", 2}, {"CPU Overload", 2}, {"CPU Overload Rec", 2},
    {"SYS Overheat", 2}, {"SYS High Temp", 2}, {"SYS Normal Temp", 2}, {"PCM SW Init Fail", 2},
    {"PCM SW Init Rec", 2}, {"Memory Alarm", 2},

    {"IPC MSGQ Over", 1}, {"IPC MSGQ Under", 1}, {"AC Pwr Loss", 1}, {"AC Pwr Recovery", 1},
    {"Low Battery Rec", 1}, {"D-BD Init Fault", 1}, {"D-BD Init Rec", 1}, {"Card Init Fault", 1},
    {"Card Init Rec", 1}, {"Sync Failure", 1}, {"Sync Recovery", 1}, {"Red Alarm", 1},
    {"Red Alarm Rec", 1}, {"PCM Loss", 1}, {"PCM Recovery", 1}, {"L2 Disconnect", 1},
    {"L2 Connect", 1}, {"MGI NTWK Error", 1}, {"MGI NTWK Rec", 1}, {"MGI DSP Error", 1},
    {"MGI DSP Run", 1},

    {"Yellow Alarm", 0}, {"Yellow Alarm Rec", 0}, {"Blue Alarm", 0}, {"Blue Alarm Rec", 0},
    {"SPID Init Error", 0}, {"SPID Init Rec", 0}, {"LPBK Error", 0}, {"LPBK Recovery", 0},
    {"BRI DL Unavail", 0}, {"BRI DI Recovery", 0}, {"Trunk Fault", 0}, {"Trunk Recovery", 0},
    {"Trunk Disconnect", 0}, {"Trunk Connect", 0}, {"T1 out Of Srv", 0}, {"T1 In Service", 0},
    {"SLI Fault", 0}, {"SLI Recovery", 0},
}};

const QHash<QString, int> &severityByName()
{
    // Built once, even when several threads make the first call together.
    static const QHash<QString, int> lookup = [] {
        QHash<QString, int> names;
        names.reserve(qsizetype(SeverityTable.size()));
        // A name listed twice would keep the severity of its later entry.
        for (const SeverityEntry &entry : SeverityTable)
            names.insert(QString::fromLatin1(entry.name.data(), qsizetype(entry.name.size())), entry.severity);
        return names;
    }();
    return lookup;
}

}  // namespace

int ClassifyAlarm(const QString &alarmName)
{
    // The match is exact, case and inner blanks included: "Low Battery" gives 3, "Low Battery Rec"
    // 1 and "low battery" UnknownSeverity. Outer blanks do not matter for parsed alarms, as
    // cutFields has trimmed the name.
    return severityByName().value(alarmName, UnknownSeverity);
}
