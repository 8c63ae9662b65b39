/*
 * Keeps three maps keyed by schedule id, each under its own mutex: running schedules, stop records
 * with their windows, and the start marks the runner collects. A schedule leaving the running map
 * is moved out under runningMutex and stopped only after the lock is released. launch and stopAll
 * share a thread count: stopAll sets closing_ so launch refuses new threads, then empties and
 * stops the running map, then waits until every counted thread has finished.
 */
#include "server/schedule/ScheduleRegistry.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/Logger.h"
#include "server/schedule/ScheduleRules.h"

ScheduleRegistry::ScheduleRegistry(PacingClock& pauseClock) : pauseClock_(pauseClock) {}

ScheduleRegistry::~ScheduleRegistry() {
    // Stops the streams and waits for launched threads before the mutexes are destroyed, since
    // each of those threads locks threadsMutex_ when it ends.
    stopAll();
}

std::shared_ptr<Schedule> ScheduleRegistry::takeRunning(const std::string& scheduleId) {
    std::lock_guard<MyMutex> lock(runningMutex);
    auto it = runningSchedules.find(scheduleId);
    if (it == runningSchedules.end()) {
        return nullptr;
    }
    // Moved out before the erase, so the caller owns the schedule and can stop it without holding
    // runningMutex.
    std::shared_ptr<Schedule> schedule = std::move(it->second);
    runningSchedules.erase(it);
    return schedule;
}

void ScheduleRegistry::stopRunning(const std::string& scheduleId) {
    if (auto schedule = takeRunning(scheduleId)) {
        schedule->stop();
    }
}

void ScheduleRegistry::addRunning(const std::shared_ptr<Schedule>& schedule) {
    std::shared_ptr<Schedule> older;
    {
        std::lock_guard<MyMutex> lock(runningMutex);
        // operator[] creates an empty entry for a new id, so older stays null and nothing is
        // stopped; for a duplicate id the new schedule takes the slot and the old one is handed
        // back.
        auto& entry = runningSchedules[schedule->scheduleId];
        older = std::move(entry);
        entry = schedule;
    }
    // A replaced schedule would otherwise keep streaming with nobody to stop it.
    if (older) {
        older->stop();
    }
}

void ScheduleRegistry::removeRunningOfType(const std::string& scheduleType) {
    std::vector<std::shared_ptr<Schedule>> removed;
    {
        std::lock_guard<MyMutex> lock(runningMutex);
        // erase returns the next iterator, so the loop advances by hand only in the else branch.
        for (auto it = runningSchedules.begin(); it != runningSchedules.end();) {
            if (it->second->scheduleType == scheduleType) {
                removed.push_back(std::move(it->second));
                it = runningSchedules.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& schedule : removed) {
        schedule->stop();
    }
}

void ScheduleRegistry::forEachRunning(const std::function<void(const Schedule&)>& fn) {
    std::lock_guard<MyMutex> lock(runningMutex);
    for (const auto& entry : runningSchedules) {
        fn(*entry.second);
    }
}

std::vector<std::string> ScheduleRegistry::runningIds() {
    std::vector<std::string> ids;
    std::lock_guard<MyMutex> lock(runningMutex);
    for (const auto& entry : runningSchedules) {
        ids.push_back(entry.first);
    }
    return ids;
}

bool ScheduleRegistry::isRunning(const std::string& scheduleId) {
    std::lock_guard<MyMutex> lock(runningMutex);
    return runningSchedules.count(scheduleId) != 0;
}

bool ScheduleRegistry::cannotPlay(const std::string& scheduleId) {
    std::lock_guard<MyMutex> lock(runningMutex);
    auto it = runningSchedules.find(scheduleId);
    // An id that is not registered reports false, so only a registered stream that gave up ends a
    // row this way.
    return it != runningSchedules.end() && it->second->cannotPlay();
}

bool ScheduleRegistry::isStopped(const std::string& scheduleId) {
    std::lock_guard<MyMutex> lock(stoppedMutex);
    return stoppedSchedules.count(scheduleId) != 0;
}

void ScheduleRegistry::recordStop(const std::string& scheduleId, int64_t stopTime,
                                  int64_t duration) {
    // Built before the lock is taken; a second stop for the same id replaces the first, so only
    // the latest window counts.
    auto record = std::make_shared<StoppedSchedule>();
    record->scheduleId = scheduleId;
    record->stopTime = stopTime;
    record->duration = duration;
    std::lock_guard<MyMutex> lock(stoppedMutex);
    stoppedSchedules[scheduleId] = std::move(record);
}

bool ScheduleRegistry::holdStopped(StoppedScheduleStore& store, const std::string& scheduleId,
                                   int64_t stopTime, int64_t duration) {
    // The in-memory record is kept even when the store write fails; only the store's result is
    // returned.
    recordStop(scheduleId, stopTime, duration);
    return store.record({scheduleId, stopTime, duration});
}

std::optional<StoppedSchedule> ScheduleRegistry::expireOneStopped(int64_t nowT) {
    std::lock_guard<MyMutex> lock(stoppedMutex);
    for (auto it = stoppedSchedules.begin(); it != stoppedSchedules.end(); ++it) {
        // Strict comparison: with stopTime 1000 and duration 60 the record survives at nowT 1060
        // and expires at 1061.
        if (nowT - it->second->stopTime > it->second->duration) {
            StoppedSchedule expired = *it->second;
            stoppedSchedules.erase(it);
            return expired;
        }
    }
    return std::nullopt;
}

size_t ScheduleRegistry::stoppedCount() {
    std::lock_guard<MyMutex> lock(stoppedMutex);
    return stoppedSchedules.size();
}

void ScheduleRegistry::startNow(const std::string& scheduleId, const StartMoment& at) {
    std::lock_guard<std::mutex> lock(startsMutex_);
    startsNow_[scheduleId] = at;
}

std::map<std::string, StartMoment> ScheduleRegistry::takeStartsNow() {
    std::map<std::string, StartMoment> taken;
    std::lock_guard<std::mutex> lock(startsMutex_);
    // Swapping with an empty map takes every mark and leaves none behind, in one step under the
    // lock.
    taken.swap(startsNow_);
    return taken;
}

bool ScheduleRegistry::launch(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        if (closing_) {
            return false;
        }
        // Counted before the thread exists, so a stopAll that begins right after this block still
        // waits for it.
        ++activeThreads_;
    }
    try {
        std::thread([this, task = std::move(task)]() mutable {
            task();
            // Whatever the task held (a schedule) goes before the count does,
            // so that nothing of ours runs after stopAll has returned.
            task = nullptr;
            std::lock_guard<std::mutex> lock(threadsMutex_);
            --activeThreads_;
            threadsDone_.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        gLogger().error("schedule thread not started: %s", e.what());
        std::lock_guard<std::mutex> lock(threadsMutex_);
        --activeThreads_;
        threadsDone_.notify_all();
        return false;
    }
    return true;
}

void ScheduleRegistry::stopAll() {
    {
        std::lock_guard<std::mutex> lock(threadsMutex_);
        closing_ = true;
    }
    std::map<std::string, std::shared_ptr<Schedule>> running;
    {
        std::lock_guard<MyMutex> lock(runningMutex);
        // Swapped out under the lock and stopped after it, so stopping, which can wait on stream
        // threads, happens without runningMutex held.
        running.swap(runningSchedules);
    }
    for (const auto& entry : running) {
        entry.second->stop();
    }
    std::unique_lock<std::mutex> lock(threadsMutex_);
    // Only threads counted before closing_ was set remain; a stream that ends during the stops
    // above has its restart refused by launch.
    threadsDone_.wait(lock, [this] { return activeThreads_ == 0; });
}
