// The database thread: order, group commit, failed jobs that leave nothing
// behind, durability across a reopen, and jobs after the stop.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/db/DbThread.h"
#include "tests/support/TempDir.h"

namespace {

// Holds the database thread inside a job until released, so that the jobs
// posted meanwhile wait together.
struct Gate {
    // Set from the database thread once it is inside the job, so the test knows that every later
    // post queues behind it.
    std::promise<void> entered;
    std::promise<void> open;
    // The shared future lets the job's lambda wait on open while the test sets it from its own
    // thread.
    std::shared_future<void> opened{open.get_future().share()};

    // Each Gate serves one run of its job: a second run would call entered.set_value again, which
    // a std::promise refuses by throwing.
    DbThread::Job job() {
        return [this](Stores&) {
            entered.set_value();
            opened.wait();
            return true;
        };
    }
};

// A started database thread, held inside the gate's job.
struct Held {
    // Blocks until the database thread is inside the gate's job; members are constructed before
    // this body, so dir and gate exist when db starts and posts.
    Held() {
        db.start(dir.file("sonavel.db"));
        db.post(gate.job());
        gate.entered.get_future().wait();
    }

    TempDir dir;
    DbThread db;
    Gate gate;
};

std::vector<GroupRow> groupsOf(DbThread& db) {
    std::vector<GroupRow> rows;
    EXPECT_TRUE(db.call([&rows](Stores& s) { return s.groups.all(rows); }));
    return rows;
}

}  // namespace

TEST(DbThreadTest, JobsWaitingTogetherCommitOnceInOrder) {
    Held held;
    DbThread& db = held.db;
    Gate& gate = held.gate;
    // Read while the gate's job is still open and uncommitted, so its transaction still counts in
    // the difference checked below.
    const size_t before = db.commits();

    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) {
        // The hundred inserts are posted in order 0 to 99 while the thread is held; their
        // callbacks append under the mutex, and the test requires the same order back.
        db.post([i](Stores& s) { return s.groups.add("g" + std::to_string(i), "G"); },
                [&, i](bool ok) {
                    EXPECT_TRUE(ok);
                    std::lock_guard<std::mutex> lock(mutex);
                    order.push_back(i);
                });
    }
    std::vector<GroupRow> rows;
    std::promise<bool> read;
    // Posted last, so its callback fires only after all hundred inserts; rows is filled on the
    // database thread and read here only after get() has returned.
    db.post([&rows](Stores& s) { return s.groups.all(rows); },
            [&read](bool ok) { read.set_value(ok); });
    gate.open.set_value();
    ASSERT_TRUE(read.get_future().get());
    EXPECT_EQ(rows.size(), 100u);
    // The gate's own transaction, then one for everything that waited.
    EXPECT_EQ(db.commits() - before, 2u);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
}

TEST(DbThreadTest, AFailedJobLeavesNothingWhileItsBatchCommits) {
    Held held;
    DbThread& db = held.db;
    Gate& gate = held.gate;

    std::promise<bool> first;
    std::promise<bool> failing;
    std::promise<bool> throwing;
    std::promise<bool> last;
    db.post([](Stores& s) { return s.groups.add("a", "A"); },
            [&](bool ok) { first.set_value(ok); });
    // Writes two rows, then fails: neither may stay.
    db.post(
        [](Stores& s) {
            // The third add reuses "a", which the first job of the same batch inserted, so the
            // chain returns false. The thread must then undo this job's "b" and "c" while still
            // committing "a" and the jobs after it.
            return s.groups.add("b", "B") && s.groups.add("c", "C") && s.groups.add("a", "again");
        },
        [&](bool ok) { failing.set_value(ok); });
    db.post(
        [](Stores& s) -> bool {
            s.groups.add("d", "D");
            // The exception is caught by the thread, which answers false and logs the message; the
            // row "d" written before it must not stay either.
            throw std::runtime_error("bad row");
        },
        [&](bool ok) { throwing.set_value(ok); });
    db.post([](Stores& s) { return s.groups.add("e", "E"); }, [&](bool ok) { last.set_value(ok); });
    // Capture starts before the gate opens, because the log line is written while the batch runs.
    testing::internal::CaptureStdout();
    gate.open.set_value();
    EXPECT_TRUE(first.get_future().get());
    EXPECT_FALSE(failing.get_future().get());
    EXPECT_FALSE(throwing.get_future().get());
    EXPECT_TRUE(last.get_future().get());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("database job failed: bad row"), std::string::npos) << log;

    std::vector<std::string> ids;
    for (const auto& row : groupsOf(db)) {
        ids.push_back(row.groupId);
    }
    // Only the two successful jobs' rows remain, and they come back in the order they were added.
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "e"}));
}

TEST(DbThreadTest, CommittedWritesAreThereAfterAReopenAndLateJobsFail) {
    TempDir dir;
    {
        DbThread db;
        ASSERT_TRUE(db.start(dir.file("sonavel.db")));
        // call blocks until the job has run and returns its result.
        ASSERT_TRUE(db.call([](Stores& s) { return s.accounts.append({"t", "d", "user", ""}); }));
        // Posted before the stop: still run and committed.
        std::atomic<bool> done{false};
        db.post([](Stores& s) { return s.groups.add("g", "G"); }, [&](bool ok) { done = ok; });
        // stop runs the jobs posted before it, so done is already true when stop returns, without
        // waiting on any future.
        db.stop();
        EXPECT_TRUE(done);
        testing::internal::CaptureStdout();
        // After the stop a call is answered at once with false and a log line instead of blocking.
        EXPECT_FALSE(db.call([](Stores&) { return true; }));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("database closed, job refused"),
                  std::string::npos);
    }
    // A separate connection, opened after the DbThread is destroyed, must find both rows, so both
    // reached the file.
    DbConnection reopened;
    ASSERT_TRUE(reopened.open(dir.file("sonavel.db")));
    Stores stores(reopened);
    std::optional<AccountRow> account;
    ASSERT_TRUE(stores.accounts.find("t", account));
    EXPECT_TRUE(account);
    std::optional<GroupRow> group;
    ASSERT_TRUE(stores.groups.find("g", group));
    EXPECT_TRUE(group);
}

TEST(DbThreadTest, WithoutAFileEveryJobIsAnsweredAsFailed) {
    TempDir dir;
    DbThread db;
    testing::internal::CaptureStdout();
    // The parent folder does not exist, so start fails; calls made afterwards must still be
    // answered (false) rather than hang.
    EXPECT_FALSE(db.start(dir.file("missing/sonavel.db")));
    EXPECT_FALSE(db.call([](Stores& s) { return s.groups.clear(); }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("database open failed: "),
              std::string::npos);
}
