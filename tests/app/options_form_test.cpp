/*
 * Drives the account settings dialog through its named widgets against a test database, with the
 * test driver as parameter. A test fills the fixture's options, opens a dialog on them, types or
 * sets texts and clicks Save or Close, then compares the rows of the configuration table, the
 * options record and the boxes the notifier recorded. The options have to be set before the dialog
 * opens, because its edits are filled from them. A successful Save writes back to the same record,
 * so a later dialog in that test starts from what the earlier one stored. A refused Save has to
 * leave rows and options as they were and the dialog open.
 */
#include "app/options_form.h"

#include "recorders.h"
#include "testdatabase.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <list>

#include <gtest/gtest.h>

namespace {

// Passed to the dialog as the caption of its message boxes; the window title is a different text.
constexpr auto Title = "VARNEX EMAIL TOOL";
// Both accounts share this table: Protocol 0 marks a POP3 row and 1 an SMTP row. The raw SQL below
// spells the name out again, so a rename has to reach those statements too.
constexpr auto ConfigTable = "eMailConfig_Table";

// One table row without its ConfigID, so that expected rows can be written down without knowing
// the generated keys. The member order matches the SELECT in rows() and the brace lists in the
// tests; a new column has to go into all of them at the same place.
struct ConfigRow {
    int protocol;
    QString server;
    int port;
    QString userName;
    QString password;
    QString email;
    // Lets one EXPECT_EQ on two lists check the number of rows, their order and all six values.
    bool operator==(const ConfigRow &) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints readable rows when a
// comparison fails.
std::ostream &operator<<(std::ostream &out, const ConfigRow &row)
{
    return out << "{" << row.protocol << ", " << row.server.toStdString() << ", " << row.port << ", "
               << row.userName.toStdString() << ", " << row.password.toStdString() << ", "
               << row.email.toStdString() << "}";
}

// The POP3 and SMTP halves differ in each text and port, so a value that lands in the wrong half
// shows up in a comparison. PopConfigID keeps its default: no row is named.
Options_Record loadedOptions()
{
    Options_Record options;
    options.PopValid = true;
    options.PopServer = QStringLiteral("pop.corvanta.example");
    options.PopPort = 110;
    options.PopAccount = QStringLiteral("alarms");
    options.PopPassword = QStringLiteral("pop-s3cret");
    options.PopEmail = QStringLiteral("alarms@corvanta.example");
    options.SmtpValid = true;
    options.SmtpServer = QStringLiteral("smtp.corvanta.example");
    options.SmtpPort = 587;
    options.SmtpAccount = QStringLiteral("relay");
    options.SmtpPassword = QStringLiteral("smtp-s3cret");
    // None of the nine edits shows this address. Tests that save over an existing SMTP row
    // therefore set it to that row's address first, as loading would have done.
    options.SmtpEmail = QStringLiteral("relay@corvanta.example");
    return options;
}

class OptionsFormTest : public DatabaseTest {
protected:
    // A shown dialog on the test database and the given run settings.
    std::unique_ptr<TfrmOptions> open()
    {
        // Takes PopConfigID from the options, so a test that names a row has to do so before
        // calling open(). A std::list keeps its elements in place as it grows, which keeps the
        // reference held for an earlier dialog valid when a second one is opened.
        MailAccounts &accounts = accountRows.emplace_back(database->db(), options.PopConfigID);
        auto dialog = std::make_unique<TfrmOptions>(accounts, options, notifier, QString::fromLatin1(Title));
        dialog->show();
        return dialog;
    }
    static QLineEdit *edit(TfrmOptions &dialog, const char *name)
    {
        auto *found = dialog.findChild<QLineEdit *>(QLatin1String(name));
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function that
        // returns void.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QPushButton *button(TfrmOptions &dialog, const char *name)
    {
        return dialog.findChild<QPushButton *>(QLatin1String(name));
    }
    // Sends key events straight to the named edit, wherever the focus is, so the text passes
    // through the same handling as a user's typing. Without the clear() the keys would go into the
    // text already loaded.
    static void type(TfrmOptions &dialog, const char *name, const QString &text)
    {
        QLineEdit *target = edit(dialog, name);
        target->clear();
        QTest::keyClicks(target, text);
    }
    // Leaves ConfigID to the database, so the order of the calls decides which row counts as the
    // first of its protocol.
    void insertRow(const ConfigRow &row) const
    {
        database->insert(QLatin1String(ConfigTable),
                         {{"Protocol", row.protocol}, {"MailServer", row.server}, {"Port", row.port},
                          {"UserName", row.userName}, {"Password", row.password}, {"eMailAddress", row.email}});
    }
    // Every row, in the order they were made.
    QList<ConfigRow> rows() const
    {
        QList<ConfigRow> result;
        QSqlQuery query(database->db());
        // The ORDER BY is needed for the list comparisons: PostgreSQL promises no order without
        // it, and an updated row may come back in another place.
        EXPECT_TRUE(query.exec(QStringLiteral(
            R"(SELECT Protocol, MailServer, Port, UserName, Password, eMailAddress FROM "eMailConfig_Table" ORDER BY ConfigID)")));
        while (query.next()) {
            result.append({query.value(0).toInt(), query.value(1).toString(), query.value(2).toInt(),
                           query.value(3).toString(), query.value(4).toString(), query.value(5).toString()});
        }
        return result;
    }

    // Input and result at once: the edits are filled from it and Save writes to it.
    Options_Record options;
    RecordingNotifier notifier;
    std::list<MailAccounts> accountRows;  // one per dialog opened, each outliving its dialog
};

TEST_P(OptionsFormTest, OpensWithTheRunSettingsAndSaveHidden)
{
    const struct {
        const char *name;
        Options_Record options;
        QStringList texts;  // the nine edits in tab order
    } cases[] = {
        {"loaded accounts", loadedOptions(),
         {"pop.corvanta.example", "110", "alarms", "pop-s3cret", "alarms@corvanta.example", "smtp.corvanta.example",
          "587", "relay", "smtp-s3cret"}},
        {"no accounts", Options_Record(), {"", "0", "", "", "", "", "0", "", ""}},
    };
    // Paired by index with texts above, so the two lists have to keep the same order and length;
    // the 9 in the loop below is that length.
    const char *edits[] = {"edtPOPServer",  "edtPOPPort",     "edtPopAccount",  "edtPopPassword", "edtPopEmail",
                           "edtSMTPServer", "edtSMTPPort", "edtSMTPAccount", "edtSMTPPassword"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        options = c.options;
        auto dialog = open();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Orlent Systems: Varnex Tools ~ Account Settings"));
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(edit(*dialog, edits[i])->text(), c.texts[i]) << edits[i];
        for (const char *password : {"edtPopPassword", "edtSMTPPassword"}) {
            QLineEdit *masked = edit(*dialog, password);
            EXPECT_EQ(masked->echoMode(), QLineEdit::Password) << password;
            EXPECT_EQ(masked->displayText().size(), masked->text().size()) << "one placeholder per character";
            // With no accounts the password is empty, and so is its masked display; the two would
            // be equal without anything being shown.
            if (!masked->text().isEmpty()) {
                EXPECT_NE(masked->displayText(), masked->text());
            }
        }
        auto *authType = dialog->findChild<QComboBox *>(QStringLiteral("cboAuthType"));
        ASSERT_NE(authType, nullptr);
        // -1 is Qt's index for no selection: the dialog opens without a choice made, although it
        // offers two.
        EXPECT_EQ(authType->currentIndex(), -1);
        EXPECT_FALSE(authType->isEditable());
        EXPECT_EQ(authType->count(), 2);
        EXPECT_EQ(authType->itemText(0), QStringLiteral("None"));
        EXPECT_EQ(authType->itemText(1), QStringLiteral("Simple Login"));
        // isVisible() is true only while the window itself is shown, so these two checks rely on
        // open() having called show().
        EXPECT_FALSE(button(*dialog, "cmdSave")->isVisible());
        EXPECT_TRUE(button(*dialog, "cmdClose")->isVisible());
    }
}

TEST_P(OptionsFormTest, AnyChangeOffersSaveEvenWhenTheOldTextIsTypedBack)
{
    options = loadedOptions();
    for (const char *name : {"edtPOPServer", "edtPOPPort", "edtPopAccount", "edtPopPassword", "edtPopEmail",
                             "edtSMTPServer", "edtSMTPPort", "edtSMTPAccount", "edtSMTPPassword"}) {
        SCOPED_TRACE(name);
        auto dialog = open();
        QLineEdit *target = edit(*dialog, name);
        const QString loaded = target->text();
        // With the cursor at the end, X is appended and Backspace removes just that X. An edit
        // that refused the letter would lose its last character instead, 110 becoming 11, and the
        // comparison below would fail. The port edits therefore have to accept letters as well.
        target->setCursorPosition(loaded.size());
        QTest::keyClick(target, Qt::Key_X);
        QTest::keyClick(target, Qt::Key_Backspace);
        EXPECT_EQ(target->text(), loaded);
        EXPECT_TRUE(button(*dialog, "cmdSave")->isVisible());
    }
    auto dialog = open();
    // Moves from -1 to 1, a real change of index, so the combo box signals it even though it is
    // set from code.
    dialog->findChild<QComboBox *>(QStringLiteral("cboAuthType"))->setCurrentIndex(1);
    EXPECT_TRUE(button(*dialog, "cmdSave")->isVisible()) << "a choice of the authentication type";
}

TEST_P(OptionsFormTest, TabFollowsTheGroupsAndPassesSaveBy)
{
    auto dialog = open();
    // Qt moves the focus by Tab in the active window, and focusWidget() may be null until there is
    // one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    // The change brings Save into view. Hidden, it could not take the focus anyway, and the test
    // would not show that Tab passes it by.
    type(*dialog, "edtPOPServer", QStringLiteral("pop.example.net"));
    ASSERT_TRUE(button(*dialog, "cmdSave")->isVisible());

    QStringList visited;
    // Nine edits, the combo box and Close make eleven stops. The walk starts on the POP3 server,
    // so the eleventh Tab has to wrap round to it.
    for (int step = 0; step < 11; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, QStringList({"edtPOPPort", "edtPopAccount", "edtPopPassword", "edtPopEmail", "edtSMTPServer",
                                    "edtSMTPPort", "cboAuthType", "edtSMTPAccount", "edtSMTPPassword", "cmdClose",
                                    "edtPOPServer"}));
}

TEST_P(OptionsFormTest, PortTextsGiveTheStoredPorts)
{
    // A text that does not parse gives each half its own default, 110 for POP3 and 25 for SMTP,
    // which is why the same text goes into both edits. A leading space is accepted, but a trailing
    // space or a leading tab is not. 70000 and -1 are numbers and are stored unchanged, while
    // 99999999999 does not fit an int and falls back to the defaults.
    const struct {
        const char *text;
        int pop3;
        int smtp;
    } cases[] = {
        {"995", 995, 995},  {" 995", 995, 995}, {"995 ", 110, 25},     {"", 110, 25},
        {"abc", 110, 25},   {"-1", -1, -1},     {"70000", 70000, 70000}, {"0", 0, 0},
        {"12abc", 110, 25}, {"+465", 465, 465}, {"99999999999", 110, 25}, {"\t995", 110, 25},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto dialog = open();
        // Set rather than typed: a typed tab would move the focus.
        edit(*dialog, "edtPOPPort")->setText(QString::fromLatin1(c.text));
        edit(*dialog, "edtSMTPPort")->setText(QString::fromLatin1(c.text));
        button(*dialog, "cmdSave")->click();
        EXPECT_EQ(options.PopPort, c.pop3);
        EXPECT_EQ(options.SmtpPort, c.smtp);
        const QList<ConfigRow> stored = rows();
        // The first case appends the two rows and the later ones edit them, so the count stays at
        // 2 throughout. ASSERT, because the next lines index into the list.
        ASSERT_EQ(stored.size(), 2);
        EXPECT_EQ(stored[0].port, c.pop3);
        EXPECT_EQ(stored[1].port, c.smtp);
    }
}

TEST_P(OptionsFormTest, PortsThatAreNoNumberOrOutOfRangeAreMarkedWithWhatSaveStores)
{
    // The cases cover both sides of the lower limit, 0 and 1, and the upper limit itself, 65535.
    // The note tells two outcomes apart: a text that is no number is replaced by 110, whereas a
    // number out of range is stored as typed.
    const struct {
        const char *text;
        bool marked;
        const char *said;  // in the note, for the POP3 port
    } cases[] = {
        {"995", false, ""},
        {"65535", false, ""},
        {"1", false, ""},
        {"abc", true, "\u201Cabc\u201D is no number: Save stores 110."},
        {"", true, "is no number: Save stores 110."},
        {"995 ", true, "is no number: Save stores 110."},
        {"0", true, "0 lies outside 1\u201365535: Save stores it as it stands."},
        {"70000", true, "70000 lies outside 1\u201365535"},
        {"-1", true, "-1 lies outside"},
    };
    // The SMTP port has to be a valid one here. The default record holds 0, which is marked as
    // soon as the dialog opens, so the unmarked cases could not expect an empty note.
    options = loadedOptions();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto dialog = open();
        QLineEdit *port = edit(*dialog, "edtPOPPort");
        port->setText(QString::fromUtf8(c.text));
        // Style sheet, tool tip and note have to appear together and be absent together.
        EXPECT_EQ(!port->styleSheet().isEmpty(), c.marked);
        EXPECT_EQ(!port->toolTip().isEmpty(), c.marked);
        if (c.marked) {
            EXPECT_TRUE(dialog->note().contains(QStringLiteral("Port (Pop3)"))) << dialog->note().toStdString();
            EXPECT_TRUE(dialog->note().contains(QString::fromUtf8(c.said))) << dialog->note().toStdString();
        } else {
            EXPECT_EQ(dialog->note(), QString());
        }
    }
    options.SmtpPort = 0;
    auto dialog = open();
    EXPECT_TRUE(dialog->note().contains(QStringLiteral("Port (SMTP) 0 lies outside"))) << "marked when it opens";
}

TEST_P(OptionsFormTest, TextsLongerThanTheirFieldAreCutWithANote)
{
    // The captions are the ones the note quotes, and the limits differ by field: a POP3 account
    // takes 248 where an SMTP account takes 255.
    const struct {
        const char *name;
        const char *caption;
        int longest;
    } fields[] = {
        {"edtPOPServer", "Incoming Mail Server (POP)", 253}, {"edtPopAccount", "Account (Pop3)", 248},
        {"edtPopPassword", "Password (Pop3)", 248},          {"edtPopEmail", "Your email (Pop3)", 254},
        {"edtSMTPServer", "Outgoing Mail Server (SMTP)", 253}, {"edtSMTPAccount", "Account (SMTP)", 255},
        {"edtSMTPPassword", "Password (SMTP)", 255},
    };
    // Also longer than QLineEdit's own default limit of 32767, so that limit alone would not bring
    // the text down to the expected lengths.
    const QString pasted(40005, u'x');
    options = loadedOptions();
    for (const auto &field : fields) {
        SCOPED_TRACE(field.name);
        auto dialog = open();
        QLineEdit *target = edit(*dialog, field.name);
        QGuiApplication::clipboard()->setText(pasted);
        target->clear();
        // Pastes through the keyboard shortcut, the usual way for an overlong text to arrive; the
        // cases further down set the text from code and have to be cut as well.
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(target->text().size(), field.longest);
        EXPECT_TRUE(dialog->note().contains(QStringLiteral("%1 takes at most %2 characters; the text was cut.")
                                                .arg(QLatin1String(field.caption))
                                                .arg(field.longest)))
            << dialog->note().toStdString();
    }

    // Counted in the bytes the mail client sends: two for each "ü".
    auto dialog = open();
    QLineEdit *account = edit(*dialog, "edtPopAccount");
    // 200 letters take 400 bytes in UTF-8. The limit of 248 leaves 124 whole letters, and a 125th
    // would bring it to 250. The note still gives the limit, 248, not the number of letters kept.
    account->setText(QString(200, u'\u00FC'));
    EXPECT_EQ(account->text(), QString(124, u'\u00FC'));
    EXPECT_TRUE(dialog->note().contains(QStringLiteral("Account (Pop3) takes at most 248")));
    button(*dialog, "cmdSave")->click();
    EXPECT_EQ(options.PopAccount, QString(124, u'\u00FC'));

    // A stored text that is too long is said to be cut as soon as the dialog opens.
    options.SmtpServer = QString(300, u's');
    auto reopened = open();
    EXPECT_TRUE(reopened->note().contains(QStringLiteral("Outgoing Mail Server (SMTP) takes at most 253")));
}

TEST_P(OptionsFormTest, SaveOnAnEmptyTableAppendsBothRowsTrimmedAndSetsBothFlags)
{
    auto dialog = open();
    // The typed tab moves the focus instead of entering the text. The next call is unaffected,
    // since type() addresses its edit by name.
    type(*dialog, "edtPOPServer", QStringLiteral("  pop.example.net\t"));
    type(*dialog, "edtPOPPort", QStringLiteral("110"));
    type(*dialog, "edtPopAccount", QStringLiteral(" alarms "));
    // Passwords are trimmed like the other texts, but the space inside has to survive: \" pw 1 \"
    // is stored as \"pw 1\".
    type(*dialog, "edtPopPassword", QStringLiteral(" pw 1 "));
    type(*dialog, "edtPopEmail", QStringLiteral("alarms@example.net "));
    type(*dialog, "edtSMTPServer", QStringLiteral(" smtp.example.net"));
    type(*dialog, "edtSMTPPort", QStringLiteral("25"));
    type(*dialog, "edtSMTPAccount", QStringLiteral("relay "));
    type(*dialog, "edtSMTPPassword", QStringLiteral("  pw 2"));
    button(*dialog, "cmdSave")->click();

    // The POP3 row is made first, which the port test relies on when it reads stored[0] and
    // stored[1]. The SMTP address stays empty because no edit supplies one and the options started
    // without it.
    EXPECT_EQ(rows(), QList<ConfigRow>({{0, "pop.example.net", 110, "alarms", "pw 1", "alarms@example.net"},
                                        {1, "smtp.example.net", 25, "relay", "pw 2", ""}}));
    EXPECT_TRUE(options.PopValid);
    EXPECT_TRUE(options.SmtpValid);
    EXPECT_EQ(options.PopServer, QStringLiteral("pop.example.net"));
    EXPECT_EQ(options.PopAccount, QStringLiteral("alarms"));
    EXPECT_EQ(options.PopPassword, QStringLiteral("pw 1"));
    EXPECT_EQ(options.PopEmail, QStringLiteral("alarms@example.net"));
    EXPECT_EQ(options.SmtpServer, QStringLiteral("smtp.example.net"));
    EXPECT_EQ(options.SmtpAccount, QStringLiteral("relay"));
    EXPECT_EQ(options.SmtpPassword, QStringLiteral("pw 2"));
    EXPECT_EQ(options.SmtpEmail, QString());
    EXPECT_FALSE(dialog->isVisible()) << "Save closes the dialog";
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(notifier.boxes.isEmpty());
}

TEST_P(OptionsFormTest, SaveEditsTheFirstRowOfEachProtocolOnly)
{
    // A second POP3 row and a row of another protocol stand between the two rows that Save may
    // change; both have to come back unaltered.
    const ConfigRow secondPop{0, "pop2.example.net", 995, "later", "later-pw", "later@example.net"};
    const ConfigRow other{2, "imap.example.net", 143, "imap", "imap-pw", "imap@example.net"};
    insertRow({0, "pop1.example.net", 110, "first", "first-pw", "first@example.net"});
    insertRow(other);
    insertRow(secondPop);
    insertRow({1, "smtp.example.net", 25, "relay", "relay-pw", "kept@example.net"});
    options = loadedOptions();
    options.SmtpEmail = QStringLiteral("kept@example.net");  // as loaded from the SMTP row

    auto dialog = open();
    type(*dialog, "edtPOPServer", QStringLiteral("pop.new.example"));
    type(*dialog, "edtSMTPServer", QStringLiteral("smtp.new.example"));
    button(*dialog, "cmdSave")->click();

    // The edited rows take all their values from the dialog, not just the servers typed above: the
    // account \"first\" becomes \"alarms\", because the options came from loadedOptions() and not
    // from the table.
    EXPECT_EQ(rows(), QList<ConfigRow>({{0, "pop.new.example", 110, "alarms", "pop-s3cret", "alarms@corvanta.example"},
                                        other,
                                        secondPop,
                                        {1, "smtp.new.example", 587, "relay", "smtp-s3cret", "kept@example.net"}}));
    EXPECT_EQ(options.SmtpEmail, QStringLiteral("kept@example.net"));
}

// The installation names its POP3 row: Save edits that row, whichever POP3 rows come before it,
// and appends none when it is gone.
TEST_P(OptionsFormTest, SaveEditsThePop3RowTheInstallationNames)
{
    const ConfigRow firstPop{0, "pop1.example.net", 110, "first", "first-pw", "first@example.net"};
    const ConfigRow smtp{1, "smtp.example.net", 25, "relay", "relay-pw", "kept@example.net"};
    insertRow(firstPop);
    insertRow({0, "pop2.example.net", 995, "second", "second-pw", "second@example.net"});
    insertRow(smtp);
    QSqlQuery named(database->db());
    ASSERT_TRUE(named.exec(QStringLiteral(R"(SELECT ConfigID FROM "eMailConfig_Table" WHERE UserName = 'second')")) && named.next());
    options = loadedOptions();
    // Names the second POP3 row by its generated key; it has to be set before open(), which hands
    // it to MailAccounts.
    options.PopConfigID = named.value(0).toLongLong();
    options.SmtpEmail = smtp.email;  // as loaded from the SMTP row
    // Ends the SELECT, so that no result is still open on the connection when the dialog writes.
    named.finish();

    auto dialog = open();
    type(*dialog, "edtPOPServer", QStringLiteral("pop.new.example"));
    button(*dialog, "cmdSave")->click();
    EXPECT_TRUE(notifier.boxes.isEmpty());
    EXPECT_EQ(rows(), QList<ConfigRow>({firstPop,
                                        {0, "pop.new.example", 110, "alarms", "pop-s3cret", "alarms@corvanta.example"},
                                        {1, "smtp.corvanta.example", 587, "relay", "smtp-s3cret", "kept@example.net"}}));

    // The first Save turned the account of the named row from \"second\" into \"alarms\", so this
    // removes exactly that row. The POP3 row \"first\" stays, and a Save that fell back to it
    // would change the list compared below.
    database->exec(QStringLiteral(R"(DELETE FROM "eMailConfig_Table" WHERE Protocol = 0 AND UserName = 'alarms')"));
    const QList<ConfigRow> before = rows();
    auto again = open();
    type(*again, "edtPOPServer", QStringLiteral("pop.other.example"));
    button(*again, "cmdSave")->click();
    // The first Save left no box, so this one comes from the second.
    ASSERT_EQ(notifier.boxes.size(), 1);
    EXPECT_TRUE(notifier.boxes[0].text.contains(QStringLiteral("no POP3 row with the ConfigID"))) << notifier.boxes[0].text.toStdString();
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(rows(), before) << "nothing appended in place of the named row";
    // Still the value of the first Save: a refused one must not reach the options.
    EXPECT_EQ(options.PopServer, QStringLiteral("pop.new.example"));
}

TEST_P(OptionsFormTest, FailureInTheSmtpHalfSavesNeitherAndKeepsTheDialogOpen)
{
    // Refuses the SMTP row alone. The POP3 row is acceptable to the database, so finding the table
    // empty afterwards shows that its insert was undone or never made.
    database->refuseWrites(QLatin1String(ConfigTable), QStringLiteral("NEW.Protocol = 1"), QStringLiteral("smtp row refused"));

    auto dialog = open();
    type(*dialog, "edtPOPServer", QStringLiteral("pop.example.net"));
    type(*dialog, "edtSMTPServer", QStringLiteral("smtp.example.net"));
    button(*dialog, "cmdSave")->click();

    ASSERT_EQ(notifier.boxes.size(), 1);
    EXPECT_EQ(notifier.boxes[0].kind, MessageBoxKind::Error);
    EXPECT_EQ(notifier.boxes[0].caption, QString::fromLatin1(Title));
    EXPECT_TRUE(notifier.boxes[0].text.contains(QStringLiteral("smtp row refused"))) << notifier.boxes[0].text.toStdString();
    EXPECT_TRUE(notifier.boxes[0].text.endsWith(u'.'));
    EXPECT_TRUE(dialog->isVisible());

    EXPECT_TRUE(rows().isEmpty()) << "both accounts are saved together or not at all";
    // The options started out empty and have to stay so, for the POP3 half as well, although its
    // row was not the one refused.
    EXPECT_FALSE(options.PopValid);
    EXPECT_EQ(options.PopServer, QString());
    EXPECT_FALSE(options.SmtpValid);
    EXPECT_EQ(options.SmtpServer, QString());
}

TEST_P(OptionsFormTest, FailureTextQuotingThePasswordShowsItMasked)
{
    if (GetParam() == TestDriver::Sqlite)
        GTEST_SKIP() << "SQLite's RAISE takes a fixed text only";
    // The last argument names the column whose value the database puts into its own message, here
    // the password typed below. The box has to show **** in its place and keep the rest of the
    // text.
    database->refuseWrites(QLatin1String(ConfigTable), QStringLiteral("NEW.Protocol = 1"), QStringLiteral("refused row with"),
                           QStringLiteral("Password"));
    auto dialog = open();
    type(*dialog, "edtSMTPPassword", QStringLiteral("smtp-s3cret"));
    button(*dialog, "cmdSave")->click();

    ASSERT_EQ(notifier.boxes.size(), 1);
    EXPECT_TRUE(notifier.boxes[0].text.contains(QStringLiteral("refused row with ****"))) << notifier.boxes[0].text.toStdString();
    EXPECT_FALSE(notifier.boxes[0].text.contains(QStringLiteral("smtp-s3cret")));
}

TEST_P(OptionsFormTest, MissingTableShowsTheFailureAndChangesNothing)
{
    // The table is gone before the dialog opens, yet exactly one box is expected after Save:
    // opening has to manage without the table and without a message.
    database->dropTable(QLatin1String(ConfigTable));
    options = loadedOptions();
    // Starts at false, against the true of loadedOptions(), so that a failed Save that set the
    // flag would be noticed.
    options.PopValid = false;
    auto dialog = open();
    type(*dialog, "edtPOPServer", QStringLiteral("pop.example.net"));
    button(*dialog, "cmdSave")->click();

    ASSERT_EQ(notifier.boxes.size(), 1);
    EXPECT_EQ(notifier.boxes[0].caption, QString::fromLatin1(Title));
    EXPECT_FALSE(notifier.boxes[0].text.isEmpty());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(options.PopValid);
    EXPECT_EQ(options.PopServer, QStringLiteral("pop.corvanta.example"));
}

TEST_P(OptionsFormTest, CloseDropsTheChanges)
{
    // The server loaded here differs from the one typed, so the last check can tell a dropped
    // change from a stored one.
    options = loadedOptions();
    auto dialog = open();
    type(*dialog, "edtPOPServer", QStringLiteral("pop.example.net"));
    button(*dialog, "cmdClose")->click();

    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(options.PopServer, QStringLiteral("pop.corvanta.example"));
}

// GetParam() in the tests is the driver given here; the masking test uses it to leave out SQLite.
INSTANTIATE_TEST_SUITE_P(Drivers, OptionsFormTest, AllDrivers(), DriverName);

}  // namespace
