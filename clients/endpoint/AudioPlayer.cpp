/*
 * Plays interleaved 16-bit stereo frames at 44.1 kHz through an AudioSink from its own thread, fed
 * from a JitterBuffer. start opens the sink and launches playout, while another thread calls
 * begin, push and end around each stream. playout idles while inactive, waits for the buffer's
 * prebuffer, then pulls and writes 1024-frame periods. For sinks that do not pace themselves,
 * writes are timed against the monotonic clock from the first period played. active_ and stop_ are
 * shared between the threads, and the destructor sets stop_ and joins.
 */
#include "clients/endpoint/AudioPlayer.h"

#include <time.h>

#include <vector>

#include "common/Logger.h"

namespace {

// Frames per second, used for both the prebuffer size and pacing.
constexpr int kRate = 44100;
// About 23 ms a period: short enough to follow the bursts of the stream,
// long enough to keep the playout thread quiet.
constexpr size_t kPeriodFrames = 1024;
// Ten seconds of audio at most; a stream that runs ahead loses its oldest part.
constexpr size_t kCapacityFrames = 10 * kRate;

// The monotonic clock, so changes to the wall clock do not disturb pacing.
int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Retries after an interrupted sleep; the deadline is absolute, so a retry does not lengthen the
// wait.
void sleepUntilNs(int64_t deadline) {
    timespec ts{static_cast<time_t>(deadline / 1000000000),
                static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

int64_t framesToNs(uint64_t frames) {
    // Multiplied in 64 bits before dividing: 1024 frames give 23,219,954 ns.
    return static_cast<int64_t>(frames * 1000000000ull / kRate);
}

}  // namespace

// The prebuffer is converted from ms to frames, so 200 ms gives 8820; capacity is fixed at 441,000
// frames.
AudioPlayer::AudioPlayer(std::unique_ptr<AudioSink> sink, int prebufferMs)
    : sink_(std::move(sink)),
      buffer_(static_cast<size_t>(prebufferMs) * kRate / 1000, kCapacityFrames) {}

AudioPlayer::~AudioPlayer() {
    stop_ = true;
    // The notify wakes a waiting playout thread at once, instead of after its 50 ms timeout.
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The thread starts only after the sink opens; when it does not, the destructor's joinable check
// skips the join.
bool AudioPlayer::start(std::string& error) {
    if (!sink_->open(error)) {
        return false;
    }
    thread_ = std::thread(&AudioPlayer::playout, this);
    return true;
}

void AudioPlayer::begin() {
    // Reset before active_ is set, so a new stream never plays frames left over from the last one.
    buffer_.reset();
    active_ = true;
    wake_.notify_all();
}

void AudioPlayer::push(const int16_t* interleaved, size_t frames) {
    // Frames pushed between end and begin are dropped here.
    if (!active_) {
        return;
    }
    if (const size_t dropped = buffer_.push(interleaved, frames)) {
        gLogger().warn("audio buffer full: %zu old frames dropped", dropped);
    }
}

void AudioPlayer::end() {
    // active_ is cleared first, so playout stops pulling before the buffer is emptied.
    active_ = false;
    buffer_.reset();
}

void AudioPlayer::playout() {
    std::vector<int16_t> period(kPeriodFrames * 2);
    bool playing = false;
    int64_t startNs = 0;
    uint64_t played = 0;
    while (!stop_) {
        if (!active_) {
            playing = false;
            std::unique_lock<std::mutex> lock(wakeMutex_);
            // The 50 ms timeout also catches a notification sent while this thread was not yet
            // waiting.
            wake_.wait_for(lock, std::chrono::milliseconds(50),
                           [this] { return active_ || stop_; });
            continue;
        }
        if (!playing) {
            // Look again for a full prebuffer about twice a period.
            sleepUntilNs(nowNs() + framesToNs(kPeriodFrames) / 2);
        } else if (!sink_->pacesItself()) {
            // The deadline is start plus the time of frames played: after 10 periods it falls 232
            // ms after start, so the writes do not drift.
            sleepUntilNs(startNs + framesToNs(played));
        }
        switch (buffer_.pull(period.data(), kPeriodFrames)) {
            case JitterBuffer::Pull::Played:
                if (!playing) {
                    playing = true;
                    // The clock restarts with the first period after an underrun or a new begin.
                    startNs = nowNs();
                    played = 0;
                }
                // A failed write is logged but still counted as played, so the pacing clock keeps
                // its place.
                if (!sink_->write(period.data(), kPeriodFrames)) {
                    gLogger().error("audio output failed: %s", sink_->describe().c_str());
                }
                played += kPeriodFrames;
                break;
            case JitterBuffer::Pull::Underrun:
                gLogger().warn("audio underrun (%llu so far): buffering again",
                               static_cast<unsigned long long>(buffer_.underruns()));
                // Dropping out of playing makes the next pass wait for the prebuffer again.
                playing = false;
                break;
            case JitterBuffer::Pull::Waiting:
                break;
        }
    }
}
