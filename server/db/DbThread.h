#pragma once
// The server's one way to the database: a thread that owns the connection
// and runs jobs in the order they were posted. Jobs waiting together share
// one transaction (group commit), each inside a savepoint of its own, so a
// failed job leaves nothing behind while the others still commit. A job's
// done callback runs on this thread after the commit; false when the job or
// the commit failed. post and call may be used from any thread; call waits,
// so never from the network thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/db/DbConnection.h"
#include "server/db/Stores.h"

class DbThread {
public:
    using Job = std::function<bool(Stores&)>;
    using Done = std::function<void(bool ok)>;

    // Most jobs one transaction takes.
    static constexpr size_t kMaxBatch = 256;

    DbThread() = default;
    // Runs the jobs already posted, then closes the connection.
    ~DbThread();
    DbThread(const DbThread&) = delete;
    DbThread& operator=(const DbThread&) = delete;

    // Opens the file, creates the schema and starts the thread. False when
    // the file cannot be opened; the thread still runs and fails every job.
    bool start(const std::string& path);
    void stop();

    void post(Job job, Done done = nullptr);
    // Runs job and waits for its commit; false when it or the commit failed.
    bool call(Job job);

    // Transactions run so far, for tests and figures.
    size_t commits() const;

private:
    struct Entry {
        Job job;
        Done done;
    };

    void loop();
    void runBatch(std::deque<Entry>& batch);

    DbConnection db_;
    Stores stores_{db_};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    size_t commits_ = 0;
    std::thread thread_;
};
