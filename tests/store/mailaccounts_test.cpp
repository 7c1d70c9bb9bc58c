/*
 * Checks how MailAccounts loads and saves the POP3 and SMTP rows of eMailConfig_Table, on the
 * drivers from AllDrivers(). The fixture fills the table with known rows, a case runs load or
 * save, and the table is then read back with a separate query, so that changes to other rows show
 * as well. An optional ConfigID given to MailAccounts picks the POP3 row and has no effect on the
 * SMTP row. Failing saves must throw DbError and leave both rows as they were.
 */
#include "store/mailaccounts.h"

#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

// Stands outside the unnamed namespace so that argument-dependent lookup finds it for the record
// type, both from GoogleTest's templates and from the defaulted comparison of Row. A field added
// to the record has to be added here too, or differences in it go unnoticed.
bool operator==(const MailAccount_Record &a, const MailAccount_Record &b)
{
    return a.MailServer == b.MailServer && a.Port == b.Port && a.UserName == b.UserName && a.Password == b.Password
        && a.eMailAddress == b.eMailAddress;
}

// GoogleTest calls PrintTo to show values when a comparison fails; without it the record would
// appear as raw bytes.
void PrintTo(const MailAccount_Record &account, std::ostream *out)
{
    *out << "{" << account.MailServer.toStdString() << ", " << account.Port << ", " << account.UserName.toStdString()
         << ", " << account.Password.toStdString() << ", " << account.eMailAddress.toStdString() << "}";
}

namespace {

constexpr auto ConfigTable = "eMailConfig_Table";
// A save carrying this server name is rejected by the rule that FailingSaveIsRolledBackWhole
// installs in the database.
constexpr auto RefusedServer = "refused.example";

// A table row as the tests compare it. The defaulted operator covers the ConfigID and the protocol
// as well, so an account written to the wrong row counts as a difference.
struct Row {
    qint64 configId;
    int protocol;
    MailAccount_Record account;
    bool operator==(const Row &) const = default;
};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.configId << "/" << row.protocol << " ";
    PrintTo(row.account, out);
}

// Two rows of each account's protocol and one of another protocol, as an installation may have.
const Row Stored[] = {
    {11, Protocols::Pop3, {"pop1.example.net", 110, "first", "first-pw", "first@example.net"}},
    {12, Protocols::Smtp, {"smtp1.example.net", 25, "relay1", "relay1-pw", "relay1@example.net"}},
    {13, Protocols::Pop3, {"pop2.example.net", 995, "second", "second-pw", "second@example.net"}},
    {14, 2, {"imap.example.net", 143, "imap", "imap-pw", "imap@example.net"}},
    {15, Protocols::Smtp, {"smtp2.example.net", 587, "relay2", "relay2-pw", "relay2@example.net"}},
};

// The non-ASCII letters show that texts survive the way through each driver unchanged, and the
// empty address shows that an empty text is not turned into NULL.
const MailAccount_Record NewPop3{"pop.new.example", 1995, "alarms \u00FC", "n\u00E9w pw", ""};
const MailAccount_Record NewSmtp{"smtp.new.example", 2525, "out", "out-pw", "out@new.example"};

class MailAccountsTest : public DatabaseTest {
protected:
    // Empties the table before inserting, so each case in a loop starts from exactly the given
    // rows. An empty list just clears the table.
    void store(const QList<Row> &stored) const
    {
        // The quotes keep the mixed-case table name; PostgreSQL folds unquoted names to lower
        // case.
        database->exec(QStringLiteral(R"(DELETE FROM "eMailConfig_Table")"));
        for (const Row &row : stored) {
            database->insert(QLatin1String(ConfigTable),
                             {{"ConfigID", row.configId}, {"Protocol", row.protocol},
                              {"MailServer", row.account.MailServer}, {"Port", row.account.Port},
                              {"UserName", row.account.UserName}, {"Password", row.account.Password},
                              {"eMailAddress", row.account.eMailAddress}});
        }
    }
    // Every row, in ConfigID order.
    QList<Row> rows() const
    {
        QList<Row> result;
        QSqlQuery query(database->db());
        // The columns are read by position below, so this list and the value indexes must stay in
        // step. A failing query is reported here and gives an empty list.
        EXPECT_TRUE(query.exec(QStringLiteral(R"(SELECT ConfigID, Protocol, MailServer, Port, UserName, Password, )"
                                              R"(eMailAddress FROM "eMailConfig_Table" ORDER BY ConfigID)")));
        while (query.next()) {
            result.append({query.value(0).toLongLong(), query.value(1).toInt(),
                           {query.value(2).toString(), query.value(3).toInt(), query.value(4).toString(),
                            query.value(5).toString(), query.value(6).toString()}});
        }
        return result;
    }
    // The stored rows with some of them replaced, matched by ConfigID. Passing a row with ConfigID
    // 11 changes the first entry and leaves 12 to 15 alone; a ConfigID that is not among the
    // stored rows changes nothing.
    QList<Row> storedWith(std::initializer_list<Row> changed) const
    {
        QList<Row> result(std::begin(Stored), std::end(Stored));
        for (const Row &row : changed) {
            for (Row &old : result) {
                if (old.configId == row.configId)
                    old = row;
            }
        }
        return result;
    }
};

TEST_P(MailAccountsTest, LoadsTheLastRowOfEachProtocolOrTheNamedPop3Row)
{
    EXPECT_EQ(MailAccounts(database->db(), std::nullopt).load(Protocols::Pop3), std::nullopt) << "an empty table";
    EXPECT_EQ(MailAccounts(database->db(), std::nullopt).load(Protocols::Smtp), std::nullopt) << "an empty table";

    store(QList<Row>(std::begin(Stored), std::end(Stored)));
    // The named row must also have the POP3 protocol. Naming 12, 14 or 99 gives no account at all
    // instead of the default row 13, so a wrong setting does not silently poll another mailbox.
    const struct {
        const char *what;
        std::optional<qint64> named;
        std::optional<MailAccount_Record> pop3;
    } cases[] = {
        {"none named: the later POP3 row", std::nullopt, Stored[2].account},
        {"the earlier POP3 row named", 11, Stored[0].account},
        {"the later POP3 row named", 13, Stored[2].account},
        {"an SMTP row named", 12, std::nullopt},
        {"a row of another protocol named", 14, std::nullopt},
        {"a row that is not there named", 99, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const MailAccounts accounts(database->db(), c.named);
        EXPECT_EQ(accounts.load(Protocols::Pop3), c.pop3);
        EXPECT_EQ(accounts.load(Protocols::Smtp), Stored[4].account) << "the later SMTP row, whatever is named";
    }

    // Columns the other programs left empty read as empty texts and port 0.
    database->exec(QStringLiteral(R"(DELETE FROM "eMailConfig_Table")"));
    database->insert(QLatin1String(ConfigTable), {{"Protocol", Protocols::Pop3}});
    EXPECT_EQ(MailAccounts(database->db(), std::nullopt).load(Protocols::Pop3), MailAccount_Record());
}

TEST_P(MailAccountsTest, SaveEditsTheFirstRowOfEachProtocolOrTheNamedPop3Row)
{
    // Without a named row save edits the first row of each protocol, whereas load reads the last.
    // With the stored rows that means 11 and 12 are written, while load returns 13 and 15. Naming
    // 13 moves the POP3 edit there and leaves the SMTP edit on 12.
    const struct {
        const char *what;
        std::optional<qint64> named;
        QList<Row> after;
    } cases[] = {
        {"none named", std::nullopt,
         storedWith({{11, Protocols::Pop3, NewPop3}, {12, Protocols::Smtp, NewSmtp}})},
        {"the later POP3 row named", 13,
         storedWith({{13, Protocols::Pop3, NewPop3}, {12, Protocols::Smtp, NewSmtp}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        store(QList<Row>(std::begin(Stored), std::end(Stored)));
        MailAccounts accounts(database->db(), c.named);
        accounts.save(NewPop3, NewSmtp);
        // Comparing the whole table also proves that the second rows and the row of protocol 2
        // were left alone.
        EXPECT_EQ(rows(), c.after);
    }
}

TEST_P(MailAccountsTest, SaveOnAnEmptyTableAppendsBothRowsAsTheyLoadAgain)
{
    MailAccounts accounts(database->db(), std::nullopt);
    accounts.save(NewPop3, NewSmtp);
    const QList<Row> saved = rows();
    // Ends the test here if a row is missing, because the next lines index both.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].protocol, Protocols::Pop3);
    EXPECT_EQ(saved[1].protocol, Protocols::Smtp);
    // With one row for each protocol, the first row and the last are the same, so load returns
    // just what save wrote.
    EXPECT_EQ(accounts.load(Protocols::Pop3), NewPop3);
    EXPECT_EQ(accounts.load(Protocols::Smtp), NewSmtp);
    EXPECT_EQ(database->count(QLatin1String(ConfigTable), QStringLiteral("eMailAddress IS NULL")), 0)
        << "an empty text is stored as a text, for the other programs that read the table";
}

// A save that fails anywhere writes neither row, and leaves the connection ready for the next.
TEST_P(MailAccountsTest, FailingSaveIsRolledBackWhole)
{
    // Makes the database itself reject a write by its new server name. The failure thus comes in
    // the middle of a save, with the POP3 row already written when it is the SMTP record that
    // carries the name.
    database->refuseWrites(QLatin1String(ConfigTable), QStringLiteral("NEW.MailServer = '%1'").arg(QLatin1String(RefusedServer)),
                           QStringLiteral("row refused"));
    MailAccount_Record refusedSmtp = NewSmtp;
    refusedSmtp.MailServer = QLatin1String(RefusedServer);
    MailAccount_Record refusedPop3 = NewPop3;
    refusedPop3.MailServer = QLatin1String(RefusedServer);
    const QList<Row> all(std::begin(Stored), std::end(Stored));
    // The first two cases fail after a successful POP3 write, once as an edit and once as an
    // insert, so there is something to undo. The last one involves no refused server: row 99 is
    // missing, and save must report that instead of appending a row.
    const struct {
        const char *what;
        QList<Row> before;
        std::optional<qint64> named;
        MailAccount_Record pop3;
        MailAccount_Record smtp;
        const char *said;
    } cases[] = {
        {"the SMTP row refused after the POP3 row was edited", all, std::nullopt, NewPop3, refusedSmtp, "row refused"},
        {"the SMTP row refused after the POP3 row was appended", {}, std::nullopt, NewPop3, refusedSmtp, "row refused"},
        {"the POP3 row refused", all, std::nullopt, refusedPop3, NewSmtp, "row refused"},
        {"the named POP3 row gone", all, 99, NewPop3, NewSmtp, "no POP3 row with the ConfigID 99"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        store(c.before);
        MailAccounts accounts(database->db(), c.named);
        try {
            accounts.save(c.pop3, c.smtp);
            // Records the failure without leaving the test, so the table check below and the
            // remaining cases still run.
            ADD_FAILURE() << "saved";
        } catch (const DbError &failure) {
            EXPECT_TRUE(QString::fromUtf8(failure.what()).contains(QLatin1String(c.said))) << failure.what();
        }
        // rows() uses the same connection as save and would see its uncommitted changes, so
        // equality here means that the POP3 write was really undone.
        EXPECT_EQ(rows(), c.before);
    }

    // The last case left the full set of stored rows behind, and neither new server name matches
    // the refusing rule, so this save can go through on the connection that has just seen four
    // failures.
    MailAccounts(database->db(), std::nullopt).save(NewPop3, NewSmtp);
    EXPECT_EQ(rows(), storedWith({{11, Protocols::Pop3, NewPop3}, {12, Protocols::Smtp, NewSmtp}}))
        << "the next save is a unit of its own";

    // Done last because nothing after it can use the table. A missing table must throw from load
    // too, so that it is not mistaken for the empty result that means no such account.
    database->dropTable(QLatin1String(ConfigTable));
    EXPECT_THROW(MailAccounts(database->db(), std::nullopt).save(NewPop3, NewSmtp), DbError);
    EXPECT_THROW(MailAccounts(database->db(), std::nullopt).load(Protocols::Pop3), DbError);
}

TEST_P(MailAccountsTest, FailureTextQuotingARowHoldsNoPassword)
{
    if (GetParam() == TestDriver::Sqlite)
        GTEST_SKIP() << "SQLite's RAISE takes a fixed text only";
    // The rule hits the SMTP row alone, and its last argument names the column whose value goes
    // into the refusal text. The password at risk of being quoted is therefore the one in NewSmtp.
    database->refuseWrites(QLatin1String(ConfigTable), QStringLiteral("NEW.Protocol = 1"), QStringLiteral("refused row with"),
                           QStringLiteral("Password"));
    try {
        MailAccounts(database->db(), std::nullopt).save(NewPop3, NewSmtp);
        FAIL() << "saved";
    } catch (const DbError &failure) {
        const QString text = QString::fromUtf8(failure.what());
        // Checked together with the absence of the password: the masked text proves that the
        // database's message did get through, so the password is not missing merely because some
        // other error was reported.
        EXPECT_TRUE(text.contains(QStringLiteral("refused row with ****"))) << failure.what();
        EXPECT_FALSE(text.contains(NewSmtp.Password));
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, MailAccountsTest, AllDrivers(), DriverName);

}  // namespace
