#pragma once
// One row of the schedule table in memory. Built on the runner thread and on
// the network thread; its stream is started, restarted and stopped from the
// runner, the network thread and the stream's own threads, serialised by
// streamMutex_. Always held through shared pointers.

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/Target.h"
#include "server/audio/AudioFileStream.h"
#include "server/db/ScheduleStore.h"

class ScheduleHost;

class Schedule : public std::enable_shared_from_this<Schedule> {
public:
    Schedule(const ScheduleRow& row, ScheduleHost& server);
    virtual ~Schedule();
    Schedule(const Schedule&) = delete;
    Schedule& operator=(const Schedule&) = delete;

    // When due: registers itself as running, tells the target with
    // "do-schedule", marks the row "running" and tells the managers; returns
    // true. Not due: false, nothing done. The caller then calls startStream;
    // being registered first, a stop can always find a playing stream.
    virtual bool run(int dayBit, int64_t now);
    // A row left "running" by an earlier server run, inside its window:
    // registers itself and tells the target again; the row is already
    // "running". The caller then calls startStream.
    void resume();
    // Ends the stream for good: no later restart starts a new one.
    virtual void stop();

    // Audio schedules: opens the stream on a thread of its own.
    void startStream();
    // The stream gave up: the file does not open as audio, or ends before
    // any sound however often it is tried. The runner ends the schedule.
    bool cannotPlay() const { return cannotPlay_.load(); }

    std::string scheduleId;
    std::string scheduleType;
    int repeat = 0;
    std::string content;
    std::string state;
    int64_t createTime = 0;
    int64_t duration = 0;
    int64_t startTime = 0;
    Target target;
    // The "do-schedule" message of the start, re-sent to late endpoints.
    // Written before the schedule is registered as running.
    Json::Value doScheduleMsg;
    ScheduleHost& server;

private:
    friend void startPlayback(const std::shared_ptr<Schedule>& schedule, uint64_t generation,
                              bool lastPassSilent);
    friend void onAudioEvent(AudioEvent event, const uint8_t* data, int length, void* user);

    // Registers the schedule as running and sends the target "do-schedule".
    void announce();
    void closeStream();
    // Waits on the registry's pause clock; false when stopped meanwhile.
    bool pause(int64_t nanos);
    // Logs once why the file cannot play and leaves the stream closed.
    void giveUp(const std::string& file, const std::string& reason);

    std::mutex streamMutex_;
    bool streamStopped_ = false;  // under streamMutex_
    // Set before streamMutex_ is taken, so that a pause ends at once.
    std::atomic<bool> stopRequested_{false};
    // Counts the streams opened; a restart asked for by an older stream is
    // dropped. Read by the pacing thread, written under streamMutex_.
    std::atomic<uint64_t> generation_{0};
    std::shared_ptr<AudioFileStream> audio;  // under streamMutex_
    // Of the current stream, on its pacing thread: packets sent, and whether
    // its end has asked for a restart (every pull after the end raises it
    // again). Reset under streamMutex_ before the stream opens.
    std::atomic<uint64_t> packetsThisPass_{0};
    std::atomic<bool> endSeen_{false};
    int silentPasses_ = 0;  // passes in a row that sent nothing; under streamMutex_
    std::atomic<bool> cannotPlay_{false};
};

// Opens a fresh stream of the schedule's file, replacing the stream of the
// given generation; does nothing once the schedule is stopped or when the
// stream has already been replaced. After a pass that sent nothing it first
// pauses, longer each time, and gives up after a few. Runs on a stream thread.
void startPlayback(const std::shared_ptr<Schedule>& schedule, uint64_t generation,
                   bool lastPassSilent);

// Event callback of the schedule's AudioFileStream, on its pacing thread.
void onAudioEvent(AudioEvent event, const uint8_t* data, int length, void* user);
