/*
 * Stands in for the server's host in tests: each frame a schedule sends is appended to one
 * mutex-guarded list that a test can wait on or drain. The database and the Files folder live in
 * the temporary directory, so replacing the registry keeps the rows. FakeClock returns whatever
 * local time the test last set. RecordingPauseClock never blocks: it jumps to each deadline and
 * logs the gap.
 */
#include "tests/schedule/FakeScheduleHost.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

FakeScheduleHost::FakeScheduleHost(PacingClock& pauseClock)
    : pauseClock_(pauseClock), registry_(std::make_unique<ScheduleRegistry>(pauseClock)) {
    // create_directories does nothing when the folder already exists.
    std::filesystem::create_directories(dir_.file("Files"));
    db_.start(dir_.file("sonavel.db"));
}

FakeScheduleHost::~FakeScheduleHost() {
    // Stops the registry's threads in the body, before the later-declared mutex_ and frames_ are
    // destroyed, so no stream can still be sending into them.
    registry_->stopAll();
}

void FakeScheduleHost::restartRegistry() {
    // The old registry's streams end before it is replaced, so none of its threads sends frames
    // alongside the fresh one.
    registry_->stopAll();
    registry_ = std::make_unique<ScheduleRegistry>(pauseClock_);
}

void FakeScheduleHost::queueForTarget(const Target& target, const std::string& cmd,
                                      const Json::Value& msg, const uint8_t*, size_t length) {
    // Only the binary payload's length is kept, not its bytes.
    SentFrame frame;
    frame.queued = true;
    frame.target = target;
    frame.cmd = cmd;
    frame.msg = msg;
    frame.length = length;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(frame));
    // Wakes any waitFor so it can count again.
    sent_.notify_all();
}

void FakeScheduleHost::sendToConnection(const std::string& connectionId, const std::string& cmd,
                                        const Json::Value& msg) {
    SentFrame frame;
    frame.connectionId = connectionId;
    frame.cmd = cmd;
    frame.msg = msg;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(frame));
    sent_.notify_all();
}

std::vector<std::string> FakeScheduleHost::managerConnectionIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return managers_;
}

void FakeScheduleHost::setManagers(std::vector<std::string> ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    managers_ = std::move(ids);
}

std::vector<SentFrame> FakeScheduleHost::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SentFrame> out;
    // Swapping empties the list in one step under the lock, so each frame is returned by exactly
    // one take.
    out.swap(frames_);
    return out;
}

bool FakeScheduleHost::waitFor(const std::string& cmd, int timeoutMs, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts matching frames still held, so frames already taken do not count; at timeout it
    // returns the predicate's last result. For example, waitFor("audio-frame-data", ms, 160) needs
    // 160 such frames since the last take.
    return sent_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t seen = 0;
        for (const auto& f : frames_) {
            seen += f.cmd == cmd ? 1 : 0;
        }
        return seen >= count;
    });
}

void FakeScheduleHost::addRow(const std::string& id, const std::string& type,
                              const std::string& content, int repeat, const std::string& createTime,
                              const std::string& startTime, int64_t duration,
                              const std::string& state, const std::string& target) {
    ScheduleRow row{id,         type,      content,  "desc", repeat,
                    createTime, startTime, duration, state,  target};
    db_.call([&row](Stores& s) { return s.schedules.add(row); });
}

std::optional<ScheduleRow> FakeScheduleHost::rowOf(const std::string& id) {
    std::optional<ScheduleRow> row;
    db_.call([&](Stores& s) { return s.schedules.find(id, row); });
    return row;
}

std::string FakeScheduleHost::stateOf(const std::string& id) {
    auto row = rowOf(id);
    // A missing row gives empty text here and 0 from repeatOf.
    return row ? row->state : "";
}

int FakeScheduleHost::repeatOf(const std::string& id) {
    auto row = rowOf(id);
    return row ? row->repeat : 0;
}

std::vector<StoppedScheduleRow> FakeScheduleHost::storedStops() {
    std::vector<StoppedScheduleRow> rows;
    db_.call([&](Stores& s) { return s.stoppedSchedules.all(rows); });
    return rows;
}

LocalTime FakeClock::now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void FakeClock::set(const LocalTime& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = t;
}

void FakeClock::setMonday(int64_t s) {
    LocalTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 7;
    t.weekday = 1;
    // For example, s = 28810 gives 8:00:10.
    t.hour = static_cast<int>(s / 3600);
    t.minute = static_cast<int>(s / 60 % 60);
    t.second = static_cast<int>(s % 60);
    set(t);
}

void FakeClock::setTuesday(int64_t s) {
    // Keeps Monday's time of day and changes only the day and weekday.
    setMonday(s);
    LocalTime t = now();
    t.day = 8;
    t.weekday = 2;
    set(t);
}

void FakeClock::setEpoch(int64_t secondsSinceEpoch) {
    set(localTimeOf(secondsSinceEpoch));
}

int64_t RecordingPauseClock::now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

bool RecordingPauseClock::sleepUntil(int64_t deadline, const std::atomic<bool>& stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once stop is set, it returns false without recording or advancing time.
    if (stop.load()) {
        return false;
    }
    // Records the gap from the current time; max keeps time from going back. For example, at 0 a
    // deadline of 1000000000 records 1000000000 and moves now to it.
    pauses_.push_back(deadline - now_);
    now_ = std::max(now_, deadline);
    return true;
}

std::vector<int64_t> RecordingPauseClock::pauses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
}
