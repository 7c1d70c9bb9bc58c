#include "mail/messagecapture.h"

#include "mail/logging.h"
#include "mail/messagedecoder.h"
#include "store/datetexts.h"

namespace {

constexpr int MsgBccLength = 50;

}  // namespace

MessageCapture::MessageCapture(QSqlDatabase db, StatusSink &status, const Clock &clock, UniqueRefGenerator &keys,
                               UidLedger &ledger)
    : m_db(std::move(db)), m_status(status), m_clock(clock), m_keys(keys), m_ledger(ledger),
      m_insert(m_db, QStringLiteral(
          R"(INSERT INTO "eMailMsg_Table" (Msg_Stage, MsgBcc, Msg_ID, MsgReceived, MsgReceivedStr, Msg_From,
               Msg_cc, Msg_Subject, Msg_Date, Msg_DateStr, Msg_Receipient, Msg_Priority, Msg_Orginization,
               Msg_ContenetType, Msg_Body, Msg_Bytes, MajorMinAlarm, MajorMinAlarmID)
             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))")),
      m_customers(m_db), m_customerWriter(m_db)
{
}

bool MessageCapture::DecodeMessage(const QByteArray &rawMessage, const ServerMailId &id)
{
    m_status.ShowStatus(QStringLiteral("Decoding message parts..."), StatusPanel::Progress);
    const MsgParts_Record parts = MessageDecoder::decode(rawMessage);
    m_status.ShowStatus(QStringLiteral("Saving message parts..."), StatusPanel::Progress);
    return SaveMessage(parts, id);
}

bool MessageCapture::SaveMessage(const MsgParts_Record &parts, const ServerMailId &id)
{
    const QString msgBcc = m_keys.MakeUniqueRef(QString::number(m_keys.drawRandom()), MsgBccLength);
    const MessageTable::AlarmKind kind = MessageTable::alarmKindOf(parts.MsgSubject);
    const QDateTime received = m_clock.now();
    const bool hasDate = parts.MsgDate.isValid();

    // Outside the guard: a database that cannot even prepare the insert (it is prepared again
    // after a failed run) or begin the unit is unreachable or held by another writer, which the
    // mail cycle must hear about rather than take for one failed mail.
    m_insert.prepare();
    Sql::Transaction unit(m_db);
    try {
        m_insert.exec({kind.stage, Sql::text(msgBcc), Sql::text(parts.MsgID), Sql::dateTime(received),
                       Sql::text(DateTexts::longDateTime(received)), Sql::text(parts.MsgFrom), Sql::text(parts.MsgCC),
                       Sql::text(parts.MsgSubject), Sql::dateTime(parts.MsgDate),
                       Sql::text(hasDate ? DateTexts::longDateTime(parts.MsgDate.toLocalTime()) : QString()),
                       Sql::text(parts.MsgReceiptRecipient), parts.MsgPriority, Sql::text(parts.MsgOrganization),
                       Sql::text(parts.MsgContentType), Sql::text(parts.MsgBody), 0, Sql::text(kind.name), kind.id});
        LinkMessageToCustomer(msgBcc, parts.MsgFrom);
        if (!id.isEmpty())
            m_ledger.remember(id.account, id.uid, msgBcc);
        unit.commit();
    } catch (const DbError &failure) {
        if (failure.isDiskFull())
            reportDiskFull(failure);
        else
            qCWarning(lcMail) << "message not stored:" << failure.what();
        return false;
    }
    return true;
}

void MessageCapture::LinkMessageToCustomer(const QString &msgBcc, const QString &sender)
{
    QString name;
    QString bcc;
    if (!m_customers.FindCustomerBySender(sender, name, bcc))
        return;

    m_customerWriter.write(msgBcc, name, bcc);
}

void MessageCapture::makeStoredRowsDurable()
{
    try {
        Sql::makeCommitsDurable(m_db);
    } catch (const DbError &failure) {
        if (failure.isDiskFull())
            reportDiskFull(failure);
        throw;
    }
    // The checkpoint wrote the database file: there is room again, also for the large mails.
    if (std::exchange(m_diskFull, false))
        qCInfo(lcMail) << "the database's disk has room again";
}

void MessageCapture::reportDiskFull(const DbError &failure)
{
    // Once for the whole time the disk stays full, not once per mail and attempt.
    if (!std::exchange(m_diskFull, true))
        qCWarning(lcMail) << "the database's disk is full; mails stay on the server until there is room:" << failure.what();
    m_status.ShowStatus(QString::fromLatin1(DiskFullText), StatusPanel::Progress);
}
