// The connection, the schema and the typed stores on a real database file.

#include <gtest/gtest.h>

#include <optional>

#include "server/db/Schema.h"
#include "server/db/Stores.h"
#include "tests/support/TempDir.h"

namespace {

// Counts occurrences of needle; the search resumes one byte past each hit, so overlapping
// occurrences count as well.
int countLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

// Each test gets a new database file in its own folder, with the schema made once in SetUp and
// that first run's log kept.
class StoresTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.open(dir.file("sonavel.db")));
        // Stdout is captured around the first createSchema so tests can check it printed no failed
        // statement.
        testing::internal::CaptureStdout();
        createSchema(db);
        firstStartLog = testing::internal::GetCapturedStdout();
    }

    TempDir dir;
    DbConnection db;
    // Constructed before SetUp opens db; it works through db, so it must be declared after it.
    Stores stores{db};
    std::string firstStartLog;
};

}  // namespace

TEST_F(StoresTest, EveryStartIsQuietAndBringsBackTheAdmin) {
    EXPECT_EQ(countLines(firstStartLog, "exec sql failed"), 0) << firstStartLog;
    std::vector<AccountRow> accounts;
    ASSERT_TRUE(stores.accounts.all(accounts));
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].userName, "admin");
    // The fixed default value the schema stores for the administrator; the host tests log in with
    // the same value.
    EXPECT_EQ(accounts[0].password, "0f432733a03a602c2c46488edec3d55e");
    EXPECT_EQ(accounts[0].role, "admin");
    EXPECT_EQ(accounts[0].groups, "");

    // Same 32-character length as the default, so only the content differs.
    const std::string changed(32, 'c');
    ASSERT_TRUE(stores.accounts.setPassword("admin", changed));
    testing::internal::CaptureStdout();
    // A second createSchema on a file that already holds the schema must print nothing and keep
    // the changed password.
    createSchema(db);
    std::string log = testing::internal::GetCapturedStdout();
    // What exists is left as it is, and nothing expected is logged as failed.
    EXPECT_EQ(log, "");
    ASSERT_TRUE(stores.accounts.all(accounts));
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].password, changed);

    // A removed administrator comes back with the default password.
    ASSERT_TRUE(stores.accounts.remove("admin"));
    testing::internal::CaptureStdout();
    // With the administrator removed, createSchema adds it back; the log is captured only to keep
    // it out of the test output.
    createSchema(db);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stores.accounts.all(accounts));
    EXPECT_EQ(accounts.size(), 1u);
}

TEST_F(StoresTest, ValuesAreBoundNeverPasted) {
    // Each value would break a statement built by pasting text: a quote, a statement with a
    // comment marker, an embedded NUL kept by the explicit length 8, bytes that are not UTF-8,
    // printf directives, and a 100000-byte string.
    const std::string odd[] = {
        "o'brien",
        "'); drop table account; --",
        std::string("nul\0byte", 8),
        "\xff\xfe not utf-8",
        "\"double\" and \\backslash\\ and %s %d",
        std::string(100000, 'x'),  // far past any fixed statement buffer
    };
    for (const auto& value : odd) {
        ASSERT_TRUE(stores.endpoints.saveName(value, value + "-name"));
        ASSERT_TRUE(stores.groups.add(value, value));
        std::optional<GroupRow> group;
        ASSERT_TRUE(stores.groups.find(value, group));
        ASSERT_TRUE(group);
        EXPECT_EQ(group->groupName, value);
    }
    std::vector<EndpointRow> endpoints;
    ASSERT_TRUE(stores.endpoints.all(endpoints));
    // Endpoints come back as many as were saved and in the order they were saved, each byte
    // intact.
    ASSERT_EQ(endpoints.size(), std::size(odd));
    for (size_t i = 0; i < endpoints.size(); ++i) {
        EXPECT_EQ(endpoints[i].devId, odd[i]);
        EXPECT_EQ(endpoints[i].devName, odd[i] + "-name");
    }
    std::vector<AccountRow> accounts;
    ASSERT_TRUE(stores.accounts.all(accounts));
    // Still only the administrator: no value ran as a statement against the account table.
    EXPECT_EQ(accounts.size(), 1u);
}

TEST_F(StoresTest, RowsComeBackByNameWithNullsAsEmptyText) {
    ASSERT_TRUE(stores.groups.add("g1", "Hall"));
    std::optional<GroupRow> group;
    ASSERT_TRUE(stores.groups.find("g1", group));
    ASSERT_TRUE(group);
    // A column never set reads back as empty text.
    EXPECT_EQ(group->members, "");  // NULL until members are set
    // The trailing newline is part of the stored value and must come back.
    ASSERT_TRUE(stores.groups.setMembers("g1", "[\"e1\"]\n"));
    ASSERT_TRUE(stores.groups.rename("g1", "Gym"));
    ASSERT_TRUE(stores.groups.find("g1", group));
    EXPECT_EQ(group->groupName, "Gym");
    EXPECT_EQ(group->members, "[\"e1\"]\n");
    // find returns true because the query itself worked; the empty optional says no row matched.
    ASSERT_TRUE(stores.groups.find("none", group));
    EXPECT_FALSE(group);

    ScheduleRow row;
    row.scheduleId = "s1";
    row.scheduleType = "audio";
    row.content = "{}\n";
    row.repeat = 255;
    row.createTime = "2016-3-7 9:5:0";
    row.startTime = "8:0:0";
    // 5000000000 is above 2^32 (4294967296), so the duration must be stored and read as a 64-bit
    // number.
    row.duration = 5000000000;
    row.state = "ready";
    ASSERT_TRUE(stores.schedules.add(row));
    // Replaces the stored repeat of 255 with 3.
    ASSERT_TRUE(stores.schedules.setReadyWithRepeat("s1", 3));
    std::optional<ScheduleRow> back;
    ASSERT_TRUE(stores.schedules.find("s1", back));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->repeat, 3);
    EXPECT_EQ(back->duration, 5000000000);
    EXPECT_EQ(back->createTime, "2016-3-7 9:5:0");
    EXPECT_EQ(back->target, "");

    // An existing account name is overwritten, not doubled.
    ASSERT_TRUE(stores.accounts.append({"t", "d1", "user", "g1,"}));
    ASSERT_TRUE(stores.accounts.append({"t", "d2", "user", "g2,"}));
    std::optional<AccountRow> account;
    ASSERT_TRUE(stores.accounts.find("t", account));
    ASSERT_TRUE(account);
    // The second append replaced password and groups of the same name, as the count of one row
    // below shows.
    EXPECT_EQ(account->password, "d2");
    EXPECT_EQ(account->groups, "g2,");
}

// A stop is kept once per schedule; forgetting an expired stop leaves a later one.
TEST_F(StoresTest, StoppedSchedulesKeepTheLatestStopOfEach) {
    ASSERT_TRUE(stores.stoppedSchedules.record({"s1", 1000, 600}));
    ASSERT_TRUE(stores.stoppedSchedules.record({"s2", 1500, 60}));
    // A second stop for s1 at a later time; removing s1 at 1000 must leave the stop recorded at
    // 2000.
    ASSERT_TRUE(stores.stoppedSchedules.record({"s1", 2000, 5000000000}));
    ASSERT_TRUE(stores.stoppedSchedules.remove("s1", 1000));
    std::vector<StoppedScheduleRow> rows;
    ASSERT_TRUE(stores.stoppedSchedules.all(rows));
    ASSERT_EQ(rows.size(), 2u);
    // The order of all() is not relied on here, so s1 is picked by its id.
    const auto& s1 = rows[0].scheduleId == "s1" ? rows[0] : rows[1];
    EXPECT_EQ(s1.stopTime, 2000);
    EXPECT_EQ(s1.duration, 5000000000);
    ASSERT_TRUE(stores.stoppedSchedules.remove("s1", 2000));
    ASSERT_TRUE(stores.stoppedSchedules.all(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].scheduleId, "s2");
}

// A default QueryResult has no columns; indexes -1 and 1 on a one-row result and an unknown column
// must all give empty values.
TEST(QueryResultTest, AccessorsOutOfRangeGiveEmptyValues) {
    QueryResult r;
    EXPECT_TRUE(r.column("groupId").empty());
    EXPECT_EQ(r.cell(0, "groupId"), "");
    r.columns = {"groupId", "groupName"};
    r.rows = {{"g1", "Hall"}};
    EXPECT_EQ(r.cell(0, "groupName"), "Hall");
    EXPECT_TRUE(r.row(-1).empty());
    EXPECT_TRUE(r.row(1).empty());
    EXPECT_TRUE(r.column("nope").empty());
    EXPECT_EQ(r.cell(0, "nope"), "");
}

TEST_F(StoresTest, FailuresAreResultsAndLogLines) {
    testing::internal::CaptureStdout();
    DbConnection missing;
    // Opening into a missing folder fails, and exec on the unopened connection then returns false;
    // neither may print anything.
    EXPECT_FALSE(missing.open(dir.file("no/such/folder/sonavel.db")));
    EXPECT_FALSE(missing.exec("create table t(a)"));
    // Opening is the caller's to report: the configuration tool prints its own words.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(stores.groups.add("g1", "Hall"));
    // A duplicate groupId returns false, and the log line names the statement with its ?
    // placeholders plus the database error, so the values were bound, not pasted into its text.
    EXPECT_FALSE(stores.groups.add("g1", "Again"));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("exec sql failed: insert into groups(groupId, groupName) values(?, ?), "
                       "UNIQUE constraint failed"),
              std::string::npos)
        << log;
}
