// The alarm view's list on both engines: newest first, and its filters by customer, severity
// and text, alone and together.
#include "app/alarmlistmodel.h"

#include "testdatabase.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// One alarm row for the fixture to store. The tests identify rows by name alone, so each name in
// the table below has to stay unique.
struct Alarm {
    const char *customerBcc;  // nullptr: no customer
    int severity;
    const char *name;
    const char *position;
};

// In the order they are stored.
constexpr Alarm Alarms[] = {
    {"CUST-1", 1, "AC Pwr Loss", "PSU1"},          {"CUST-2", 0, "Trunk Fault", "C1-S3-P2"},
    {"CUST-1", 0, "Trunk Recovery", "C1-S3-P2"},   {nullptr, 9, "Door open", "100%_DOOR"},
    {"CUST-2", 1, "AC Pwr Recovery", "PSU1"},      {"CUST-1", 3, "Card Out", "C2-S1"},
    {nullptr, 1, "Sync Failure", "C1-S3-P4"},      {"CUST-2", 3, "Power On Restart", "MP"},
};

// Gives each test two customers and eight alarms to list. The expected lists in the tests are
// written out by hand from these rows, so a change to the data means a change to them too.
class AlarmListModelTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // A skip in the base SetUp only returns from that function. Without this check the inserts
        // below would still run for a skipped test.
        if (IsSkipped())
            return;
        // Stored in the reverse of the order the customer choices test expects, so that test can't
        // pass on insertion order.
        for (const auto &[name, bcc] : {std::pair{"Northwind Dental", "CUST-1"}, {"Harbour Logistics", "CUST-2"}})
            database->insert(QStringLiteral("Customer_Table"), {{"Customer_Name", name}, {"CustomerBcc", bcc}});
        // All rows get the same date and time, so newest first can only come from the order of
        // storing: the last entry is listed at the top.
        for (const Alarm &alarm : Alarms) {
            const bool allocated = alarm.customerBcc != nullptr;
            // An alarm without a customer is stored with an empty CustomerBcc, not NULL.
            // QByteArray makes the comparison go by content; two plain char pointers would compare
            // addresses.
            database->insert(QStringLiteral("eMailAlarmsTable"),
                             {{"StatusID", 0},
                              {"StatusStr", "New"},
                              {"CustomerName", allocated ? (QByteArray(alarm.customerBcc) == "CUST-1" ? "Northwind Dental"
                                                                                                       : "Harbour Logistics")
                                                         : "UNALLOCATED CUSTOMER"},
                              {"CustomerBcc", allocated ? alarm.customerBcc : ""},
                              {"MinMarAlarm", alarm.severity},
                              {"Alarm_DateTime", "14/03/2026 09:30:00"},
                              {"AlarmName", alarm.name},
                              {"AlarmPos", alarm.position}});
        }
    }
    // The names listed, top down.
    QStringList names()
    {
        // The criteria must be set before this call. finishCounting then completes the row count,
        // which the loop below relies on for lists longer than a page.
        model.refresh(database->db());
        model.finishCounting();
        QStringList listed;
        for (int row = 0; row < model.rowCount(); ++row)
            listed << model.index(row, AlarmListModel::Name).data().toString();
        return listed;
    }

    // Shared by all cases of a test, so each setCriteria has to replace the previous filter whole.
    AlarmListModel model;
};

TEST_P(AlarmListModelTest, NewestFirstAndEachFilterAloneAndTogether)
{
    using Criteria = AlarmListModel::Criteria;
    // An empty brace leaves a criterion out, while QString() as customer asks for alarms that have
    // none. "_Pwr" proves the escaping: as a LIKE pattern its underscore would match the space in
    // "AC Pwr Loss", so the expected list is empty.
    const struct {
        const char *name;
        Criteria criteria;
        QStringList listed;
    } cases[] = {
        {"no filter", {},
         {"Power On Restart", "Sync Failure", "Card Out", "AC Pwr Recovery", "Door open", "Trunk Recovery",
          "Trunk Fault", "AC Pwr Loss"}},
        {"a customer", {QStringLiteral("CUST-1"), {}, {}}, {"Card Out", "Trunk Recovery", "AC Pwr Loss"}},
        {"no customer", {QString(), {}, {}}, {"Sync Failure", "Door open"}},
        {"a severity", {{}, 1, {}}, {"Sync Failure", "AC Pwr Recovery", "AC Pwr Loss"}},
        {"not in the severity table", {{}, 9, {}}, {"Door open"}},
        {"a name, letter case aside", {{}, {}, QStringLiteral("pwr")}, {"AC Pwr Recovery", "AC Pwr Loss"}},
        {"a position", {{}, {}, QStringLiteral("C1-S3")}, {"Sync Failure", "Trunk Recovery", "Trunk Fault"}},
        {"wildcards taken literally", {{}, {}, QStringLiteral("0%_")}, {"Door open"}},
        {"a wildcard that is in no text", {{}, {}, QStringLiteral("_Pwr")}, {}},
        {"customer and severity", {QStringLiteral("CUST-2"), 1, {}}, {"AC Pwr Recovery"}},
        {"customer, severity and text", {QStringLiteral("CUST-2"), 0, QStringLiteral("trunk")}, {"Trunk Fault"}},
        {"nothing matches", {QStringLiteral("CUST-1"), 2, {}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model.setCriteria(c.criteria);
        EXPECT_EQ(names(), c.listed);
    }
    // The last case left the list empty. Clearing the filter and calling names() for its refresh
    // brings back row 0, the "Power On Restart" alarm of CUST-2.
    model.setCriteria({});
    names();
    EXPECT_EQ(model.index(0, AlarmListModel::Severity).data(AlarmListModel::SeverityRole).toInt(), 3);
    EXPECT_EQ(model.index(0, AlarmListModel::Customer).data().toString(), QStringLiteral("Harbour Logistics"));
    EXPECT_EQ(model.index(0, AlarmListModel::Status).data().toString(), QStringLiteral("New"));
}

TEST_P(AlarmListModelTest, NewAlarmsOfTheFilterComeAtTheTop)
{
    model.setCriteria({QStringLiteral("CUST-1"), {}, {}});
    // Loads the list once, so the refresh below has to update rows already shown.
    ASSERT_EQ(names().size(), 3);
    // The other customer's alarm is stored too and must stay out: the count goes from 3 to 4, not
    // 5.
    for (const char *bcc : {"CUST-2", "CUST-1"})
        database->insert(QStringLiteral("eMailAlarmsTable"),
                         {{"CustomerBcc", bcc}, {"MinMarAlarm", 0}, {"AlarmName", QStringLiteral("Later %1").arg(bcc)}});
    model.refresh(database->db());
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.index(0, AlarmListModel::Name).data().toString(), QStringLiteral("Later CUST-1"));
    EXPECT_EQ(model.index(1, AlarmListModel::Name).data().toString(), QStringLiteral("Card Out"));
}

// More alarms than a page, with and without a filter that leaves the newest keys short of a
// page: the first page and the rows counted and read after it meet without a gap or a repeat.
TEST_P(AlarmListModelTest, ManyAlarmsAreListedWholeInKeyOrder)
{
    // Large enough for the filtered case as well: one in ten gives 300 alarms, plus the fixture's
    // three for CUST-1, makes 303.
    constexpr int Many = 3000;
    // ORDER BY i stores the rows in counting order. The space in "i % 10" keeps arg() from reading
    // it as a place marker, so only %1 is replaced.
    database->exec(QStringLiteral(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) )"
                                  R"(INSERT INTO "eMailAlarmsTable" (CustomerBcc, MinMarAlarm, AlarmName) )"
                                  R"(SELECT CASE WHEN i % 10 = 0 THEN 'CUST-1' ELSE 'CUST-2' END, 0, 'many ' || i )"
                                  R"(FROM n ORDER BY i)")
                       .arg(Many));
    // The condition repeats the criteria in SQL, so both must be changed together.
    const struct {
        const char *name;
        AlarmListModel::Criteria criteria;
        QString condition;
    } cases[] = {
        {"no filter", {}, QString()},
        {"one alarm in ten", {QStringLiteral("CUST-1"), {}, {}}, QStringLiteral(" WHERE CustomerBcc = 'CUST-1'")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList expected;
        QSqlQuery all(database->db());
        // The expected names come straight from the table, independent of the model's paging.
        ASSERT_TRUE(all.exec(QStringLiteral(R"(SELECT AlarmName FROM "eMailAlarmsTable")") + c.condition
                             + QStringLiteral(" ORDER BY AlarmNum DESC")));
        while (all.next())
            expected << all.value(0).toString();
        // With a single page or less there would be no join between pages to test.
        ASSERT_GT(expected.size(), AlarmListModel::PageSize);
        model.setCriteria(c.criteria);
        EXPECT_EQ(names(), expected);
    }
}

TEST_P(AlarmListModelTest, CustomersToFilterByAreTheCustomerTableAndTheUnallocatedOnes)
{
    const QList<CustomerChoice> choices = customerChoices(database->db());
    ASSERT_EQ(choices.size(), 3);
    EXPECT_EQ(choices[0].name, QStringLiteral("Harbour Logistics"));
    EXPECT_EQ(choices[0].bcc, QStringLiteral("CUST-2"));
    EXPECT_EQ(choices[1].name, QStringLiteral("Northwind Dental"));
    EXPECT_EQ(choices[2].name, QStringLiteral("UNALLOCATED CUSTOMER"));
    // The empty key is what unallocated alarms are stored with.
    EXPECT_TRUE(choices[2].bcc.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, AlarmListModelTest, AllDrivers(), DriverName);

}  // namespace
