#pragma once
// The runner thread: every pass reads the schedule table, starts the rows
// that are due, ends the running rows whose window is over or whose stream
// cannot play, purges old completed rows and expires stop records. The first
// pass also takes up what an earlier server run left: its stored stops, and
// its running rows whose window is still open. start and stop are called by
// the server's own thread; runPass runs on the runner thread (or a test's).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/schedule/ScheduleTime.h"

class Schedule;
class ScheduleHost;
struct Stores;

class ScheduleRunner {
public:
    static constexpr std::chrono::milliseconds kPassInterval{2000};
    // Completed rows older than this many seconds are deleted.
    static constexpr int64_t kPurgeAge = 604800;

    ScheduleRunner(ScheduleHost& host, WallClock& clock,
                   std::chrono::milliseconds interval = kPassInterval);
    ~ScheduleRunner();
    ScheduleRunner(const ScheduleRunner&) = delete;
    ScheduleRunner& operator=(const ScheduleRunner&) = delete;

    // Starts the thread; its first pass runs at once.
    void start();
    // Wakes the thread, waits for its pass to end and joins it.
    void stop();

    // One pass over the table at the clock's current time.
    void runPass();

private:
    void loop();
    // Database thread: the stops an earlier run stored, back into the registry.
    bool restore(Stores& s);
    // Tells the target, stores the next state, stops the stream and tells the
    // managers; a schedule that cannot play is also held out of its window.
    void end(const Schedule& schedule, int dayBit, int64_t now, int64_t nowT, bool hold);

    ScheduleHost& host_;
    WallClock& clock_;
    std::chrono::milliseconds interval_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;  // under mutex_
    bool restored_ = false;  // by whichever thread runs the passes
};
