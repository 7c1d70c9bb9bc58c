#pragma once

#include "store/options.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <optional>

// One mail account as its row of eMailConfig_Table holds it.
struct MailAccount_Record {
    QString MailServer;
    int Port = 0;
    QString UserName;
    QString Password;
    QString eMailAddress;
};

// The run settings' copy of an account (Protocols::Pop3 or Protocols::Smtp), and storing one
// there once it has been loaded or saved, which sets the account's flag.
MailAccount_Record accountOf(const Options_Record &options, int protocol);
void setAccount(Options_Record &options, int protocol, const MailAccount_Record &account);

// The account rows of eMailConfig_Table: the POP3 account (Protocol 0) whose mailbox is polled
// and the SMTP account (Protocol 1) that is only kept. Rows of other protocols are neither read
// nor written.
class MailAccounts {
public:
    // pop3ConfigId is the POP3 row the installation names (installation.ini): then that row is
    // the POP3 account, whichever other POP3 rows there are. Without it, loading takes the last
    // row of a protocol in ByProtocol order and saving edits the first.
    MailAccounts(QSqlDatabase db, std::optional<qint64> pop3ConfigId);

    // The protocol's account, or none when the table has no row for it. Throws DbError.
    std::optional<MailAccount_Record> load(int protocol) const;

    // Writes both accounts into their rows in one transaction: both rows are written or neither.
    // A protocol without a row gets one appended; a named POP3 row that is gone is a failure,
    // never replaced by a new row. Throws DbError, whose text holds neither password.
    void save(const MailAccount_Record &pop3, const MailAccount_Record &smtp);

private:
    enum class RowOrder { First, Last };

    // Edits the account's row, or appends one. Throws DbError.
    void saveRow(int protocol, const MailAccount_Record &account);
    // The columns of the account's row, run and not yet read: the named POP3 row, or else the
    // first or the last row of the protocol in ByProtocol order. Throws DbError.
    QSqlQuery selectRow(int protocol, const char *columns, RowOrder order) const;
    // The POP3 row the installation names, or 0 when it names none or protocol is SMTP.
    qint64 namedRow(int protocol) const;

    QSqlDatabase m_db;
    std::optional<qint64> m_pop3ConfigId;
};
