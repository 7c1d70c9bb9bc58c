#pragma once

#include <QDateTime>
#include <QString>

// One retrieved mail, reduced to what a row of eMailMsg_Table keeps. Texts are decoded (no
// encoded words, no transfer encoding) and held as Unicode; they are stored as UTF-8.
struct MsgParts_Record {
    QString MsgID;                // the Message-ID header as it stands, angle brackets included
    QString MsgFrom;              // first sender: bare address, or display name and <address>
    QString MsgCC;                // every CC address's display text, joined by ", "
    QString MsgSubject;           // as the mail has it: unfolded, only the blank after the colon gone
    QString MsgOrganization;
    QString MsgReceiptRecipient;  // Disposition-Notification-To, as display texts
    QDateTime MsgDate;            // local time; invalid when the mail has no valid Date header
    int MsgPriority = 3;          // 1 highest to 5 lowest; 3 when the mail states none
    QString MsgContentType;       // type/subtype of the message's top-level part
    QString MsgBody;              // every line followed by CR LF
};
