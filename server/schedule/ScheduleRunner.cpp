/*
 * Drives the passes: loop calls runPass, then sleeps on wake_ for interval_ unless stop sets
 * stopping_. A pass reads every row through a waiting database call and handles each by its state,
 * starting ready rows, ending or resuming running rows and purging old completed rows, and expires
 * at most one stop record per row. Notices go through the host's queue, so clients get them at the
 * network thread's next tick.
 */
#include "server/schedule/ScheduleRunner.h"

#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "server/db/DbThread.h"
#include "server/schedule/Schedule.h"
#include "server/schedule/ScheduleHost.h"
#include "server/schedule/ScheduleRegistry.h"
#include "server/schedule/ScheduleRules.h"

namespace {

// The logged-in managers, as the server speaks to them.
Target managersTarget(ScheduleHost& host) {
    Target target;
    target.policy = TargetPolicy::ToTarget;
    target.src = kServerId;
    // The manager list is read at each call, so a manager who logs in later is reached by the next
    // notice.
    target.dst = host.managerConnectionIds();
    return target;
}

Json::Value idMsg(const std::string& scheduleId) {
    Json::Value msg;
    msg["id"] = scheduleId;
    return msg;
}

}  // namespace

ScheduleRunner::ScheduleRunner(ScheduleHost& host, WallClock& clock,
                               std::chrono::milliseconds interval)
    : host_(host), clock_(clock), interval_(interval) {}

ScheduleRunner::~ScheduleRunner() {
    stop();
}

void ScheduleRunner::start() {
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reset so that start after stop runs passes again.
        stopping_ = false;
    }
    thread_ = std::thread([this] { loop(); });
}

void ScheduleRunner::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ScheduleRunner::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        runPass();
        lock.lock();
        // Counted after the pass, so passes start every interval plus the pass.
        wake_.wait_for(lock, interval_, [this] { return stopping_; });
    }
}

void ScheduleRunner::runPass() {
    LocalTime t = clock_.now();
    int64_t now = secondsOfDay(t);
    int dayBit = dayBitOf(t);
    int64_t nowT = epochOf(t);

    DbThread& db = host_.database();
    ScheduleRegistry& registry = host_.scheduleRegistry();
    // Taken before the rows are read: a mark is set once its row is stored,
    // so every row marked here is among them.
    const std::map<std::string, StartMoment> startsNow = registry.takeStartsNow();
    // restored_ is set only after a read that succeeded, so a failed first pass retries restore on
    // the next.
    const bool firstPass = !restored_;
    std::vector<ScheduleRow> rows;
    // On the first pass the stored stops are restored in the same database call, before any row is
    // handled, so a schedule an earlier run held is not started.
    if (!db.call([&](Stores& s) { return s.schedules.all(rows) && (!firstPass || restore(s)); })) {
        // The marks were taken out above; put back, they are handled by the next pass that reads
        // the table.
        for (const auto& [id, at] : startsNow) {
            registry.startNow(id, at);
        }
        return;
    }
    restored_ = true;
    for (const ScheduleRow& row : rows) {
        auto schedule = std::make_shared<Schedule>(row, host_);
        const std::string& id = schedule->scheduleId;
        if (schedule->state == kStateReady) {
            auto mark = startsNow.find(id);
            // A stop record keeps the row from starting; otherwise a marked row runs at its marked
            // moment and an unmarked one at this pass's day and time.
            const bool started = !registry.isStopped(id) &&
                                 (mark != startsNow.end() ? schedule->run(mark->second.dayBit,
                                                                          mark->second.secondsOfDay)
                                                          : schedule->run(dayBit, now));
            if (started) {
                schedule->startStream();
            }
        } else if (schedule->state == kStateRunning) {
            const bool cannotPlay = registry.cannotPlay(id);
            // An unplayable stream ends the row at once, even inside its window.
            if (cannotPlay || isOver(schedule->startTime, schedule->duration, now)) {
                end(*schedule, dayBit, now, nowT, cannotPlay);
            } else if (firstPass && !registry.isRunning(id) &&
                       isOpen(schedule->repeat, dayBit, schedule->startTime, schedule->duration,
                              now)) {
                schedule->resume();
                schedule->startStream();
            }
        } else if (schedule->state == kStateCompleted && nowT - schedule->createTime > kPurgeAge) {
            db.call([&id](Stores& s) { return s.schedules.remove(id); });
            host_.queueForTarget(managersTarget(host_), "response-delete-schedule", idMsg(id),
                                 nullptr, 0);
        }
        // At most one record expires per row, so a pass over n rows frees up to n.
        if (auto expired = registry.expireOneStopped(nowT)) {
            db.post([expired = *expired](Stores& s) {
                return s.stoppedSchedules.remove(expired.scheduleId, expired.stopTime);
            });
        }
    }
}

bool ScheduleRunner::restore(Stores& s) {
    std::vector<StoppedScheduleRow> stops;
    if (!s.stoppedSchedules.all(stops)) {
        return false;
    }
    // Here, on the database thread, so that a stop a manager makes meanwhile
    // is recorded after, never overwritten by an older one.
    for (const auto& stop : stops) {
        host_.scheduleRegistry().recordStop(stop.scheduleId, stop.stopTime, stop.duration);
    }
    return true;
}

void ScheduleRunner::end(const Schedule& schedule, int dayBit, int64_t now, int64_t nowT,
                         bool hold) {
    const std::string& id = schedule.scheduleId;
    ScheduleRegistry& registry = host_.scheduleRegistry();
    host_.queueForTarget(schedule.target, "stop-schedule", idMsg(id), nullptr, 0);
    const NextState next =
        nextState(schedule.repeat, windowDayBit(dayBit, schedule.startTime, now));
    host_.database().call([&](Stores& s) {
        // holdStopped runs before saveNextState, so the in-memory stop exists before the row's
        // next state is written.
        return (!hold || registry.holdStopped(s.stoppedSchedules, id, nowT, schedule.duration)) &&
               saveNextState(s.schedules, id, next);
    });
    registry.stopRunning(id);
    Json::Value update = idMsg(id);
    update["state"] = next.state;
    host_.queueForTarget(managersTarget(host_), "update-schedule-state", update, nullptr, 0);
}
