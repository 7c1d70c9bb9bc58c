/*
 * Moves the POP3 and SMTP accounts between the rows of eMailConfig_Table and the flat fields of
 * the run settings. A set of member pointers for each protocol lets accountOf and setAccount use
 * the same code for both accounts. MailAccounts does the table side: load and saveRow both find
 * their row through selectRow, which prefers the POP3 row named at construction. save writes both
 * accounts inside one transaction and commits after the second.
 */
#include "store/mailaccounts.h"

#include "store/sqlsupport.h"

#include <QSqlError>

namespace {

constexpr auto PasswordMask = "****";

// Where the run settings keep an account.
struct AccountFields {
    bool Options_Record::*valid;
    QString Options_Record::*server;
    int Options_Record::*port;
    QString Options_Record::*userName;
    QString Options_Record::*password;
    QString Options_Record::*email;
};

// The order must follow AccountFields: four of the pointers have the same type, so two swapped
// ones would still compile.
constexpr AccountFields Pop3Fields{&Options_Record::PopValid,   &Options_Record::PopServer,   &Options_Record::PopPort,
                                   &Options_Record::PopAccount, &Options_Record::PopPassword, &Options_Record::PopEmail};
constexpr AccountFields SmtpFields{&Options_Record::SmtpValid,   &Options_Record::SmtpServer,   &Options_Record::SmtpPort,
                                   &Options_Record::SmtpAccount, &Options_Record::SmtpPassword, &Options_Record::SmtpEmail};

const AccountFields &fieldsOf(int protocol)
{
    // Any protocol other than Pop3 selects the SMTP fields.
    return protocol == Protocols::Pop3 ? Pop3Fields : SmtpFields;
}

}  // namespace

MailAccount_Record accountOf(const Options_Record &options, int protocol)
{
    const AccountFields &field = fieldsOf(protocol);
    return {options.*field.server, options.*field.port, options.*field.userName, options.*field.password,
            options.*field.email};
}

void setAccount(Options_Record &options, int protocol, const MailAccount_Record &account)
{
    const AccountFields &field = fieldsOf(protocol);
    options.*field.server = account.MailServer;
    options.*field.port = account.Port;
    options.*field.userName = account.UserName;
    options.*field.password = account.Password;
    options.*field.email = account.eMailAddress;
    // Nothing here sets this back to false, so an account for which no row was found keeps the
    // state it had.
    options.*field.valid = true;
}

MailAccounts::MailAccounts(QSqlDatabase db, std::optional<qint64> pop3ConfigId)
    : m_db(std::move(db)), m_pop3ConfigId(pop3ConfigId)
{
}

qint64 MailAccounts::namedRow(int protocol) const
{
    // 0 stands for no named row; SMTP never has one.
    return protocol == Protocols::Pop3 ? m_pop3ConfigId.value_or(0) : 0;
}

QSqlQuery MailAccounts::selectRow(int protocol, const char *columns, RowOrder order) const
{
    const qint64 named = namedRow(protocol);
    const QString from = QStringLiteral(R"(SELECT %1 FROM "eMailConfig_Table" WHERE Protocol = ? )").arg(QLatin1String(columns));
    // With rows 3 and 7 for a protocol, First picks 3 and Last picks 7; a named row overrides the
    // order. The second placeholder exists only in the named form, so its value is bound under the
    // same condition.
    QSqlQuery row = Sql::prepare(m_db, from + (named > 0 ? QStringLiteral("AND ConfigID = ?")
                                               : order == RowOrder::First
                                                   ? QStringLiteral("ORDER BY Protocol, ConfigID LIMIT 1")
                                                   : QStringLiteral("ORDER BY Protocol DESC, ConfigID DESC LIMIT 1")));
    row.addBindValue(protocol);
    if (named > 0)
        row.addBindValue(named);
    Sql::exec(row);
    return row;
}

std::optional<MailAccount_Record> MailAccounts::load(int protocol) const
{
    QSqlQuery row = selectRow(protocol, "MailServer, Port, UserName, Password, eMailAddress", RowOrder::Last);
    if (!row.next()) {
        // next() is false both for an empty result and for a failed read; the error tells them
        // apart, so a failure is not taken for a missing account.
        if (row.lastError().isValid())
            throw DbError(row.lastError().text().toStdString());
        return std::nullopt;
    }
    MailAccount_Record account{row.value(0).toString(), row.value(1).toInt(), row.value(2).toString(),
                               row.value(3).toString(), row.value(4).toString()};
    row.finish();
    return account;
}

void MailAccounts::save(const MailAccount_Record &pop3, const MailAccount_Record &smtp)
{
    try {
        Sql::Transaction unit(m_db);
        saveRow(Protocols::Pop3, pop3);
        saveRow(Protocols::Smtp, smtp);
        unit.commit();
    } catch (const DbError &failure) {
        // The driver's text may quote the row it refused.
        QString text = QString::fromUtf8(failure.what());
        // An empty password must be skipped, since replacing an empty string would put the mask
        // between all the characters of the message.
        for (const QString *password : {&pop3.Password, &smtp.Password}) {
            if (!password->isEmpty())
                text.replace(*password, QLatin1String(PasswordMask));
        }
        // The kind is carried over because this is a new exception; callers can still recognise a
        // full disk.
        throw DbError(text.toStdString(), failure.isDiskFull() ? DbError::Kind::DiskFull : DbError::Kind::Other);
    }
}

void MailAccounts::saveRow(int protocol, const MailAccount_Record &account)
{
    std::optional<qlonglong> configId;
    {
        // The inner block destroys this query before the write is prepared on the same connection.
        QSqlQuery row = selectRow(protocol, "ConfigID", RowOrder::First);
        if (row.next())
            configId = row.value(0).toLongLong();
        else if (row.lastError().isValid())
            throw DbError(row.lastError().text().toStdString());
    }
    // The POP3 row the installation names is the mailbox it polls: no other row takes its place.
    if (const qint64 named = namedRow(protocol); named > 0 && !configId) {
        throw DbError(QStringLiteral("eMailConfig_Table has no POP3 row with the ConfigID %1 that installation.ini names")
                          .arg(named).toStdString());
    }

    // Both statements have six placeholders and share the order of the first five, so one list of
    // bindings serves both. The sixth is the ConfigID for the update and the Protocol for the
    // insert.
    QSqlQuery write = configId
        ? Sql::prepare(m_db, QStringLiteral(R"(UPDATE "eMailConfig_Table" SET MailServer = ?, Port = ?, UserName = ?, )"
                                            R"(Password = ?, eMailAddress = ? WHERE ConfigID = ?)"))
        : Sql::prepare(m_db, QStringLiteral(R"(INSERT INTO "eMailConfig_Table" (MailServer, Port, UserName, )"
                                            R"(Password, eMailAddress, Protocol) VALUES (?, ?, ?, ?, ?, ?))"));
    write.addBindValue(Sql::text(account.MailServer));
    write.addBindValue(account.Port);
    write.addBindValue(Sql::text(account.UserName));
    write.addBindValue(Sql::text(account.Password));
    write.addBindValue(Sql::text(account.eMailAddress));
    write.addBindValue(configId ? QVariant(*configId) : QVariant(protocol));
    Sql::exec(write);
}
