// The message list's paging on both engines: its length, its rows in the table's order however
// they are reached, new rows at the top, and rows that vanish after they were counted.
#include "app/messagelistmodel.h"

#include "testdatabase.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>
#include <random>

namespace {

// Only the drop in the last test uses this constant. The SQL strings below spell the table name
// out themselves, so a rename has to reach them too.
constexpr auto MessageTable = "eMailMsg_Table";

// Runs once per database driver. GoogleTest builds a new fixture for each test, so every test
// starts with its own unrefreshed list.
class MessageListModelTest : public DatabaseTest {
protected:
    void insertMessages(int count, const QString &prefix = QStringLiteral("m"))
    {
        database->insertMessages(count, prefix);
    }
    // Every eMailNum, highest first, as the list is to show them.
    QList<qint64> expectedKeys() const
    {
        // Read with plain SQL rather than through the model, so the model's order is checked
        // against an independent answer.
        QList<qint64> keys;
        QSqlQuery all(database->db());
        EXPECT_TRUE(all.exec(QStringLiteral(R"(SELECT eMailNum FROM "eMailMsg_Table" ORDER BY eMailNum DESC)")));
        while (all.next())
            keys << all.value(0).toLongLong();
        return keys;
    }
    // Reads the rows in the order given, so entry i of the result belongs to rows[i], not to row
    // i.
    static QList<qint64> keysOf(const MessageListModel &list, const QList<int> &rows)
    {
        QList<qint64> keys;
        for (int row : rows)
            keys << list.index(row, MessageListModel::Num).data().toLongLong();
        return keys;
    }

    MessageListModel list;
};

// More rows than the refresh counts at once: the rest is counted in the event loop.
constexpr int ManyRows = 3000;

TEST_P(MessageListModelTest, LengthIsTheWholeTableAndEveryRowIsReachedInAnyOrder)
{
    insertMessages(ManyRows);
    list.refresh(database->db());
    // Together the two bounds show a partial count: at least one page is there when refresh
    // returns, but not yet all 3000 rows.
    EXPECT_GE(list.rowCount(), MessageListModel::PageSize) << "the first screen at once";
    EXPECT_LT(list.rowCount(), ManyRows);
    ASSERT_TRUE(list.counting());
    // The limit of 200 turns makes a count that never ends fail the check below instead of hanging
    // the test.
    for (int spins = 0; spins < 200 && list.counting(); ++spins)
        QCoreApplication::processEvents();
    EXPECT_FALSE(list.counting());
    ASSERT_EQ(list.rowCount(), ManyRows);

    const QList<qint64> expected = expectedKeys();
    QList<int> orders[3];
    for (int row = 0; row < ManyRows; ++row)
        orders[0] << row;
    for (int row = ManyRows - 1; row >= 0; --row)
        orders[1] << row;
    orders[2] = orders[0];
    // The fixed seed makes a failing order repeatable.
    std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(7));
    const char *names[] = {"top down", "oldest first", "jumping about"};
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(names[order]);
        // A new model for each order, so that no row read in an earlier pass can answer for this
        // one.
        MessageListModel fresh;
        fresh.refresh(database->db());
        fresh.finishCounting();
        const QList<qint64> keys = keysOf(fresh, orders[order]);
        // In the "oldest first" pass, i = 0 asks for row 2999 and must give the last, lowest key.
        for (int i = 0; i < ManyRows; ++i)
            ASSERT_EQ(keys[i], expected[orders[order][i]]) << "row " << orders[order][i];
    }
    EXPECT_EQ(list.index(ManyRows - 1, MessageListModel::Subject).data().toString(), QStringLiteral("m1"))
        << "the last row is the oldest message";
}

TEST_P(MessageListModelTest, RefreshAddsTheNewRowsAtTheTopAndReadsTheRestAgain)
{
    insertMessages(ManyRows);
    list.refresh(database->db());
    list.finishCounting();
    // Row 0 is m3000, so row 700 is m2300. A persistent index follows its message when rows are
    // inserted above it.
    const QPersistentModelIndex selected = list.index(700, MessageListModel::Subject);
    const QString selectedSubject = selected.data().toString();
    // Changes the newest message, m3000, in the table without telling the model. It is row 0 now
    // and row 5 once five rows arrive above it.
    database->exec(QStringLiteral(R"(UPDATE "eMailMsg_Table" SET MsgProcessStr = 'processed' WHERE Msg_Subject = 'm%1')")
                       .arg(ManyRows));

    insertMessages(5, QStringLiteral("new"));
    // The spies are attached after the first refresh, so they record only what later ones emit.
    QSignalSpy arrived(&list, &MessageListModel::rowsArrived);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    list.refresh(database->db());
    // Must stop the test on failure, since the next line reads the first recorded signal.
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(arrived[0][0].toInt(), 5);
    EXPECT_TRUE(reset.isEmpty()) << "views keep their selection";
    EXPECT_EQ(list.rowCount(), ManyRows + 5);
    EXPECT_EQ(selected.row(), 705);
    EXPECT_EQ(selected.data().toString(), selectedSubject);
    EXPECT_EQ(list.index(0, MessageListModel::Subject).data().toString(), QStringLiteral("new5"));
    EXPECT_EQ(list.index(5, MessageListModel::ProcessedDate).data().toString(), QStringLiteral("processed"))
        << "rows read before are read again";

    // Taken after the insert, so the five new keys are at its head.
    const QList<qint64> expected = expectedKeys();
    QList<int> rows;
    for (int row = 0; row < list.rowCount(); ++row)
        rows << row;
    EXPECT_EQ(keysOf(list, rows), expected);

    // The spy still holds the earlier signal, so a size of 1 means this refresh emitted none.
    list.refresh(database->db());
    EXPECT_EQ(arrived.size(), 1) << "nothing new";
    EXPECT_EQ(list.rowCount(), ManyRows + 5);
}

TEST_P(MessageListModelTest, RowsGoneSinceTheyWereCountedAreCountedAgain)
{
    insertMessages(ManyRows);
    list.refresh(database->db());
    list.finishCounting();
    // These are the three oldest messages, rows 2997 to 2999, and the model still counts them.
    database->exec(QStringLiteral(R"(DELETE FROM "eMailMsg_Table" WHERE Msg_Subject IN ('m1', 'm2', 'm3'))"));

    // The oldest page now comes back short.
    list.index(ManyRows - 1, MessageListModel::Num).data();
    // Waits for the length itself, since the corrected count need not be there as soon as the read
    // returns.
    for (int spins = 0; spins < 200 && list.rowCount() != ManyRows - 3; ++spins) {
        QCoreApplication::processEvents();
        list.finishCounting();
    }
    EXPECT_EQ(list.rowCount(), ManyRows - 3);
    // The new last row is 2996, and 3000 - 2996 gives m4.
    EXPECT_EQ(list.index(ManyRows - 4, MessageListModel::Subject).data().toString(), QStringLiteral("m4"));
}

TEST_P(MessageListModelTest, EmptyTableAndMissingTable)
{
    list.refresh(database->db());
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_FALSE(list.counting());
    insertMessages(3);
    list.refresh(database->db());
    // So few rows are counted within refresh itself, with no turn of the event loop.
    EXPECT_EQ(list.rowCount(), 3);

    database->dropTable(QLatin1String(MessageTable));
    // The list holds three rows at this point. The failed refresh must both throw and leave it
    // empty, not showing rows of a table that is gone.
    EXPECT_THROW(list.refresh(database->db()), DbError);
    EXPECT_EQ(list.rowCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Drivers, MessageListModelTest, AllDrivers(), DriverName);

}  // namespace
