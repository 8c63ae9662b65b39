#include "server/db/DbThread.h"

#include <exception>
#include <future>
#include <vector>

#include "common/Logger.h"
#include "server/db/Schema.h"

namespace {

// A job or callback that throws fails alone; the thread goes on.
template <typename Fn>
bool runGuarded(Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        gLogger().error("database job failed: %s", e.what());
    } catch (...) {
        gLogger().error("database job failed");
    }
    return false;
}

}  // namespace

DbThread::~DbThread() {
    stop();
}

bool DbThread::start(const std::string& path) {
    const bool opened = db_.open(path);
    if (opened) {
        createSchema(db_);
    } else {
        gLogger().error("database open failed: %s", path.c_str());
    }
    // Runs even without a file, so that every job gets its failure answered.
    thread_ = std::thread([this] { loop(); });
    return opened;
}

void DbThread::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
    db_.close();
}

void DbThread::post(Job job, Done done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable() && !stopping_) {
            queue_.push_back({std::move(job), std::move(done)});
            wake_.notify_one();
            return;
        }
    }
    // Nothing can run it any more; say so instead of dropping it silently.
    gLogger().error("database closed, job refused");
    if (done) {
        done(false);
    }
}

bool DbThread::call(Job job) {
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> ready = result->get_future();
    post(std::move(job), [result](bool ok) { result->set_value(ok); });
    return ready.get();
}

size_t DbThread::commits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commits_;
}

void DbThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, and every posted job has run
        }
        std::deque<Entry> batch;
        while (!queue_.empty() && batch.size() < kMaxBatch) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        lock.unlock();
        runBatch(batch);
        lock.lock();
    }
}

void DbThread::runBatch(std::deque<Entry>& batch) {
    std::vector<bool> ok(batch.size(), false);
    bool open = db_.exec("BEGIN IMMEDIATE");
    for (size_t i = 0; open && i < batch.size(); ++i) {
        if (!db_.exec("SAVEPOINT job")) {
            break;
        }
        ok[i] = runGuarded([&] { return batch[i].job(stores_); });
        if (!ok[i]) {
            db_.exec("ROLLBACK TO job");
        }
        db_.exec("RELEASE job");
    }
    if (!open || !db_.exec("COMMIT")) {
        // Nothing of the batch is on disk: every job reports failure.
        if (open) {
            db_.exec("ROLLBACK");
        }
        ok.assign(batch.size(), false);
    }
    {
        // Counted before the callbacks, so that a caller woken by one sees it.
        std::lock_guard<std::mutex> lock(mutex_);
        ++commits_;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        if (batch[i].done) {
            const bool result = ok[i];
            runGuarded([&] {
                batch[i].done(result);
                return true;
            });
        }
    }
}
