#include "store/sqlsupport.h"

#include "testdatabase.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

int synchronousOf(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(QStringLiteral("PRAGMA synchronous")) && query.next());
    return query.value(0).toInt();
}

TEST(DurableCommits, SyncsEveryCommitWhileItLivesAndRestoresTheSettingAfter)
{
    auto database = TestDatabase::create(TestDriver::Sqlite);
    database->exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    {
        const Sql::DurableCommits durable(database->db());
        EXPECT_EQ(synchronousOf(database->db()), 2) << "FULL";
    }
    EXPECT_EQ(synchronousOf(database->db()), 1) << "NORMAL again";

    database->exec(QStringLiteral("PRAGMA synchronous = EXTRA"));
    {
        const Sql::DurableCommits durable(database->db());
        EXPECT_EQ(synchronousOf(database->db()), 3) << "a stricter setting is kept";
    }
    EXPECT_EQ(synchronousOf(database->db()), 3);
}

}  // namespace
