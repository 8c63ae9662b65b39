// The audio schedule's side of streaming: opening, looping and sending.

#include <json/json.h>

#include <memory>
#include <string>

#include "common/Logger.h"
#include "server/audio/AudioFileStream.h"
#include "server/schedule/AudioFile.h"
#include "server/schedule/Schedule.h"
#include "server/schedule/ScheduleHost.h"
#include "server/schedule/ScheduleRegistry.h"

namespace {

// A file that sends nothing in a pass (empty, or shorter than one block) is
// tried again after 1, 2 and 4 seconds, then counts as one that cannot play.
constexpr int kSilentPassRetries = 3;
constexpr int64_t kFirstRetryPauseNanos = 1000000000;

}  // namespace

void Schedule::closeStream() {
    if (audio) {
        audio->close();
        audio.reset();
    }
}

bool Schedule::pause(int64_t nanos) {
    PacingClock& clock = server.scheduleRegistry().pauseClock();
    return clock.sleepUntil(clock.now() + nanos, stopRequested_);
}

void Schedule::giveUp(const std::string& file, const std::string& reason) {
    gLogger().warn("schedule %s cannot play \"%s\": %s", scheduleId.c_str(), file.c_str(),
                   reason.c_str());
    cannotPlay_.store(true);
}

void startPlayback(const std::shared_ptr<Schedule>& schedule, uint64_t generation,
                   bool lastPassSilent) {
    std::unique_lock<std::mutex> lock(schedule->streamMutex_);
    if (schedule->streamStopped_ || schedule->generation_.load() != generation) {
        return;
    }
    schedule->closeStream();
    const std::string file = fileOfContent(schedule->content);
    if (!lastPassSilent) {
        schedule->silentPasses_ = 0;
    } else if (++schedule->silentPasses_ > kSilentPassRetries) {
        schedule->giveUp(file, "it ends before any sound");
        return;
    } else {
        const int64_t pause = kFirstRetryPauseNanos << (schedule->silentPasses_ - 1);
        // Outside the lock, so that a stop ends the pause at once.
        lock.unlock();
        if (!schedule->pause(pause)) {
            return;
        }
        lock.lock();
        if (schedule->streamStopped_ || schedule->generation_.load() != generation) {
            return;
        }
    }
    schedule->generation_.store(generation + 1);
    if (file.empty()) {
        schedule->giveUp(file, "its content names no file");
        return;
    }
    if (!isPlainFileName(file)) {
        schedule->giveUp(file, "the name leads out of the Files folder");
        return;
    }
    schedule->packetsThisPass_.store(0);
    schedule->endSeen_.store(false);
    schedule->audio = std::make_shared<AudioFileStream>(onAudioEvent, schedule.get());
    if (!schedule->audio->open(schedule->server.filesFolder() + "/" + file)) {
        schedule->giveUp(file, schedule->audio->openError());
        schedule->audio.reset();
    }
}

void onAudioEvent(AudioEvent event, const uint8_t* data, int length, void* user) {
    auto* schedule = static_cast<Schedule*>(user);
    if (event == AudioEvent::Packet) {
        schedule->packetsThisPass_.fetch_add(1);
        Json::Value msg;
        msg["id"] = schedule->scheduleId;
        schedule->server.queueForTarget(schedule->target, "audio-frame-data", msg, data,
                                        static_cast<size_t>(length));
    } else if (event == AudioEvent::EndOfFile) {
        if (schedule->endSeen_.exchange(true)) {
            return;
        }
        // Closing the old stream waits for this very thread, so the restart
        // runs on a thread of its own.
        std::shared_ptr<Schedule> self = schedule->weak_from_this().lock();
        if (!self) {
            return;
        }
        const uint64_t generation = schedule->generation_.load();
        const bool silent = schedule->packetsThisPass_.load() == 0;
        schedule->server.scheduleRegistry().launch([self = std::move(self), generation, silent] {
            startPlayback(self, generation, silent);
        });
    }
}
