#pragma once
// The running and the stopped schedules, the schedules added inside their
// window that wait for the runner, and the threads that open streams. Called
// from the runner thread, the network thread, the database thread and stream
// threads. runningMutex, stoppedMutex and startsMutex_ are never held
// together; a schedule's stream is stopped outside runningMutex so that no
// lock waits on a stream thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/MyMutex.h"
#include "server/audio/PacingClock.h"
#include "server/db/StoppedScheduleStore.h"
#include "server/schedule/Schedule.h"
#include "server/schedule/StoppedSchedule.h"

// The clock reading of an "add-schedule" answered "running".
struct StartMoment {
    int dayBit = 0;
    int64_t secondsOfDay = 0;
};

class ScheduleRegistry {
public:
    // pauseClock times the pauses between attempts to play a file that
    // ends at once.
    explicit ScheduleRegistry(PacingClock& pauseClock = monotonicClock());
    ~ScheduleRegistry();
    ScheduleRegistry(const ScheduleRegistry&) = delete;
    ScheduleRegistry& operator=(const ScheduleRegistry&) = delete;

    // Stops and forgets the schedule if it is running; the row is untouched.
    void stopRunning(const std::string& scheduleId);

    // Registers a started schedule; an older entry of the same id is stopped.
    void addRunning(const std::shared_ptr<Schedule>& schedule);
    // Forgets every running schedule of the type (notices: nothing plays).
    void removeRunningOfType(const std::string& scheduleType);
    // Calls fn for each running schedule in id order, under runningMutex;
    // fn must not call back into the registry.
    void forEachRunning(const std::function<void(const Schedule&)>& fn);
    std::vector<std::string> runningIds();
    bool isRunning(const std::string& scheduleId);
    // The running schedule's stream has given up for good.
    bool cannotPlay(const std::string& scheduleId);

    bool isStopped(const std::string& scheduleId);
    void recordStop(const std::string& scheduleId, int64_t stopTime, int64_t duration);
    // Database thread: records the stop here, before the row's new state is
    // written, so that a pass reading that state finds it; and in the store,
    // so that it holds across a restart.
    bool holdStopped(StoppedScheduleStore& store, const std::string& scheduleId, int64_t stopTime,
                     int64_t duration);
    // Erases the first record, in id order, whose window has passed, and
    // returns it for the store to forget.
    std::optional<StoppedSchedule> expireOneStopped(int64_t nowT);
    size_t stoppedCount();

    // A schedule stored and answered "running": the next pass starts it as
    // of that moment, however late the pass comes.
    void startNow(const std::string& scheduleId, const StartMoment& at);
    // The marks set so far, which are forgotten here.
    std::map<std::string, StartMoment> takeStartsNow();

    PacingClock& pauseClock() { return pauseClock_; }

    // Runs task on a thread of its own, counted so that stopAll can wait for
    // it. Refused (false) once stopAll has begun.
    bool launch(std::function<void()> task);
    // Server stop: refuses new threads, stops every running stream and waits
    // until every launched thread has ended.
    void stopAll();

private:
    std::shared_ptr<Schedule> takeRunning(const std::string& scheduleId);

    MyMutex runningMutex;
    std::map<std::string, std::shared_ptr<Schedule>> runningSchedules;
    MyMutex stoppedMutex;
    std::map<std::string, std::shared_ptr<StoppedSchedule>> stoppedSchedules;
    std::mutex startsMutex_;
    std::map<std::string, StartMoment> startsNow_;
    PacingClock& pauseClock_;

    std::mutex threadsMutex_;
    std::condition_variable threadsDone_;
    int activeThreads_ = 0;
    bool closing_ = false;
};
