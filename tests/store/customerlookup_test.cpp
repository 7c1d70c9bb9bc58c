/*
 * Checks how a sender's text becomes a customer key and how that key finds a row in
 * Customer_Table. The key cases call customerKey() directly and need no database. The lookup cases
 * run once for each driver, add the rows they need through addCustomer() and then call
 * FindCustomerBySender(), which reports a hit by its result and through name and bcc.
 */
#include "store/customerlookup.h"

#include "store/sqlsupport.h"
#include "testdatabase.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct KeyCase {
    const char *sender;
    const char *key;
};

void PrintTo(const KeyCase &c, std::ostream *out)
{
    *out << c.sender;
}

class CustomerKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CustomerKey, IsTheUpperCasedAddress)
{
    // Compared as UTF-8 bytes, so the accented senders need no special treatment.
    EXPECT_EQ(CustomerLookup::customerKey(QString::fromUtf8(GetParam().sender)).toStdString(), GetParam().key)
        << GetParam().sender;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, CustomerKey,
    ::testing::Values(KeyCase{"Site PBX <pbx@site.example>", "PBX@SITE.EXAMPLE"},
                      KeyCase{"\"Smith, John\" <john.smith@example.com>", "JOHN.SMITH@EXAMPLE.COM"},
                      KeyCase{"pbx@site.example", "PBX@SITE.EXAMPLE"},
                      KeyCase{"  pbx@site.example\t", "PBX@SITE.EXAMPLE"},
                      KeyCase{"\"a <b>\" <pbx@site.example>", "PBX@SITE.EXAMPLE"},
                      KeyCase{"x <first@example.com> <pbx@site.example>", "PBX@SITE.EXAMPLE"},
                      KeyCase{"Site PBX <pbx@site.example", "PBX@SITE.EXAMPLE"},
                      KeyCase{"Site PBX <pbx@site.example> (night line)", "PBX@SITE.EXAMPLE"},
                      KeyCase{"Site PBX <>", ""}, KeyCase{"Site PBX <", ""}, KeyCase{"", ""}, KeyCase{"   ", ""},
                      KeyCase{"<Mixed.Case@Example.COM>", "MIXED.CASE@EXAMPLE.COM"},
                      KeyCase{"Jörg <jörg@exämple.de>", "JöRG@EXäMPLE.DE"},
                      KeyCase{"Site < pbx@site.example >", " PBX@SITE.EXAMPLE "}));

class FindCustomer : public DatabaseTest {
protected:
    // The tests pass alarmId in the upper-case form that customerKey() produces, as the lookup
    // compares against that.
    void addCustomer(int id, const QString &alarmId, const QString &name, const QString &bcc) const
    {
        database->insert(QStringLiteral("Customer_Table"), {{QStringLiteral("CustomerID"), id},
                                                            {QStringLiteral("AlarmID"), alarmId},
                                                            {QStringLiteral("Customer_Name"), name},
                                                            {QStringLiteral("CustomerBcc"), bcc}});
    }

    // Marker texts, which show afterwards whether a lookup wrote to them.
    QString name = QStringLiteral("no customer");
    QString bcc = QStringLiteral("none");
};

TEST_P(FindCustomer, FoundCustomerGivesNameAndKey)
{
    // A customer who does not match is stored first, so simply taking the first row would fail.
    addCustomer(1, QStringLiteral("OTHER@SITE.EXAMPLE"), QStringLiteral("Other Ltd"), QStringLiteral("C-2"));
    addCustomer(2, QStringLiteral("PBX@SITE.EXAMPLE"), QStringLiteral("Site Ltd"), QStringLiteral("C-1001"));
    EXPECT_TRUE(CustomerLookup(database->db()).FindCustomerBySender(QStringLiteral("Site PBX <Pbx@Site.Example>"), name, bcc));
    EXPECT_EQ(name.toStdString(), "Site Ltd");
    EXPECT_EQ(bcc.toStdString(), "C-1001");
}

TEST_P(FindCustomer, UnknownSenderLeavesTheCallersTexts)
{
    addCustomer(1, QStringLiteral("PBX@SITE.EXAMPLE"), QStringLiteral("Site Ltd"), QStringLiteral("C-1001"));
    // Same name before the "@" but another domain: the whole address has to match.
    EXPECT_FALSE(CustomerLookup(database->db()).FindCustomerBySender(QStringLiteral("<pbx@other.example>"), name, bcc));
    EXPECT_EQ(name.toStdString(), "no customer");
    EXPECT_EQ(bcc.toStdString(), "none");
}

TEST_P(FindCustomer, EmptyKeyFindsNoCustomer)
{
    // The sender below gives an empty key, and this customer without an AlarmID must not be taken
    // as its match.
    addCustomer(1, QString(), QStringLiteral("Blank Ltd"), QStringLiteral("C-0"));
    EXPECT_FALSE(CustomerLookup(database->db()).FindCustomerBySender(QStringLiteral("Site PBX <>"), name, bcc));
    EXPECT_EQ(name.toStdString(), "no customer");
}

TEST_P(FindCustomer, SharedKeyGivesTheFirstCustomerInIndexOrder)
{
    // Number 7 is added before number 3, so the order of insertion would give the wrong customer.
    addCustomer(7, QStringLiteral("PBX@SITE.EXAMPLE"), QStringLiteral("Later Ltd"), QStringLiteral("C-7"));
    addCustomer(3, QStringLiteral("PBX@SITE.EXAMPLE"), QStringLiteral("Earlier Ltd"), QStringLiteral("C-3"));
    EXPECT_TRUE(CustomerLookup(database->db()).FindCustomerBySender(QStringLiteral("pbx@site.example"), name, bcc));
    EXPECT_EQ(name.toStdString(), "Earlier Ltd");
    EXPECT_EQ(bcc.toStdString(), "C-3");
}

TEST_P(FindCustomer, MissingTableIsAnError)
{
    database->dropTable(QStringLiteral("Customer_Table"));
    // A broken database has to be told apart from an unknown sender, which only returns false.
    EXPECT_THROW(CustomerLookup(database->db()).FindCustomerBySender(QStringLiteral("pbx@site.example"), name, bcc), DbError);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FindCustomer, AllDrivers(), DriverName);

}  // namespace
