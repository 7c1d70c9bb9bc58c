#pragma once

#include "mail/mailcycle.h"
#include "recorders.h"
#include "store/mailboxlease.h"
#include "store/uidledger.h"
#include "testdatabase.h"

#include <QString>

// What the mail cycle's first check of an account (assign it, then connect and count) leaves in
// the progress panel: its text and its tooltip. Nothing is retrieved.
struct FirstCheck {
    QString text;
    QString toolTip;
};

inline FirstCheck runFirstCheck(Pop3Client &pop, quint16 port, const QString &password)
{
    Options_Record options;
    options.PopValid = true;
    options.PopServer = QStringLiteral("127.0.0.1");
    options.PopPort = port;
    options.PopAccount = QStringLiteral("alarms");
    options.PopPassword = password;
    options.CheckInterval = 0.003472;
    RecordingStatus status;
    SystemClock clock;
    const auto database = TestDatabase::create(TestDriver::Sqlite);
    UidLedger ledger(database->db());
    MailboxLease lease(database->db());
    MailCycle cycle(pop, [](const QByteArray &, const ServerMailId &) { return false; }, [] {}, [] {}, ledger, lease,
                    status, clock, options);
    cycle.Timer_MainHandlerTimer();  // state 0: the account
    cycle.Timer_MainHandlerTimer();  // state 1: connect and count
    return {status.text(StatusPanel::Progress), status.toolTip(StatusPanel::Progress)};
}
