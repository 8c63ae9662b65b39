#include "server/schedule/Schedule.h"

#include "server/schedule/ScheduleHost.h"
#include "server/schedule/ScheduleRegistry.h"
#include "server/schedule/ScheduleRules.h"
#include "server/schedule/ScheduleTime.h"

Schedule::Schedule(const ScheduleRow& row, ScheduleHost& host)
    : scheduleId(row.scheduleId),
      scheduleType(row.scheduleType),
      repeat(row.repeat),
      content(row.content),
      state(row.state),
      createTime(parseDateTime(row.createTime)),
      duration(row.duration),
      startTime(parseTimeOfDay(row.startTime)),
      server(host) {
    parseTarget(row.target, target);
}

// Nothing else holds the schedule now, so no stream thread can be waiting
// for the lock; a stream still open is closed here.
Schedule::~Schedule() {
    closeStream();
}

bool Schedule::run(int dayBit, int64_t now) {
    if (!isDue(repeat, dayBit, startTime, duration, now)) {
        return false;
    }
    announce();
    const std::string id = scheduleId;
    server.database().call([id](Stores& s) { return s.schedules.setState(id, kStateRunning); });

    Json::Value update;
    update["id"] = scheduleId;
    update["state"] = kStateRunning;
    for (const auto& id : server.managerConnectionIds()) {
        server.sendToConnection(id, "update-schedule-state", update);
    }
    return true;
}

void Schedule::resume() {
    announce();
}

void Schedule::announce() {
    Json::Value msg;
    msg["type"] = scheduleType;
    msg["content"] = content;
    msg["duration"] = static_cast<Json::Int64>(duration);
    msg["id"] = scheduleId;
    doScheduleMsg = msg;
    // Registered before anyone hears of it: an endpoint that logs in between
    // the announcement and the registration would otherwise miss it.
    server.scheduleRegistry().addRunning(shared_from_this());
    server.queueForTarget(target, "do-schedule", msg, nullptr, 0);
}

void Schedule::stop() {
    stopRequested_.store(true);
    server.scheduleRegistry().pauseClock().wake();
    std::lock_guard<std::mutex> lock(streamMutex_);
    streamStopped_ = true;
    closeStream();
}

void Schedule::startStream() {
    if (scheduleType != "audio") {
        return;
    }
    uint64_t generation = generation_.load();
    server.scheduleRegistry().launch(
        [self = shared_from_this(), generation] { startPlayback(self, generation, false); });
}
