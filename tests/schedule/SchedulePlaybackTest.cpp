#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/schedule/Schedule.h"
#include "server/schedule/ScheduleRules.h"
#include "server/schedule/ScheduleRunner.h"
#include "tests/schedule/FakeScheduleHost.h"
#include "tests/support/FileText.h"

namespace {

using namespace std::chrono_literals;

constexpr int kEventMs = 30000;
constexpr std::chrono::nanoseconds kBlockTime{4096LL * 1000000000 / 44100};

// A tone of the given length in the host's Files folder, made by the ffmpeg tool.
void makeTone(FakeScheduleHost& host, const std::string& name, double seconds) {
    std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
        std::to_string(seconds) + " -ac 2 '" + host.filesFolder() + "/" + name + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A WAV file of its header only: it opens as audio and ends at once.
void makeEmptyWav(FakeScheduleHost& host, const std::string& name) {
    auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out += static_cast<char>(v >> (8 * i) & 0xFF);
        }
        return out;
    };
    writeFile(host.filesFolder() + "/" + name,
              "RIFF" + le(36, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(2, 2) +
                  le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2) + "data" + le(0, 4));
}

// Waits, far beyond any time-out of the schedules, until condition holds.
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

int countText(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
        ++n;
    }
    return n;
}

size_t countCmd(const std::vector<SentFrame>& frames, const std::string& cmd) {
    size_t n = 0;
    for (const auto& f : frames) {
        n += f.cmd == cmd ? 1 : 0;
    }
    return n;
}

class SchedulePlaybackTest : public testing::Test {
protected:
    SchedulePlaybackTest() : runner(host, clock) {}

    // A weekly audio row whose window holds the clock's current time,
    // started by one pass.
    void startAudio(const std::string& id, const std::string& file) {
        startWithContent(id, "{\"file\":\"" + file + "\"}\n");
    }
    void startWithContent(const std::string& id, const std::string& content) {
        clock.set(SystemWallClock().now());
        LocalTime t = clock.now();
        int64_t start = std::max<int64_t>(0, secondsOfDay(t) - 1);
        host.addRow(id, "audio", content, 254 | 1, formatDateTime(localNow()),
                    formatTimeOfDay(start), 3600, kStateReady,
                    R"({"policy":"to-target","dst":["E1"]})");
        runner.runPass();
    }

    // Pauses between attempts take no time here, and are recorded.
    RecordingPauseClock pauses;
    FakeScheduleHost host{pauses};
    FakeClock clock;
    ScheduleRunner runner;
};

TEST_F(SchedulePlaybackTest, StreamsAtPlaybackPaceAfterDoScheduleAndStopsPromptly) {
    makeTone(host, "tone.wav", 5.0);
    const auto started = std::chrono::steady_clock::now();
    startAudio("a1", "tone.wav");
    ASSERT_TRUE(host.waitFor("audio-frame-data", kEventMs, 160));
    auto frames = host.take();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].cmd, "do-schedule");
    // Eight packets a block, the first block at once, then one every 4096 /
    // 44100 s: never more than that by this time, however busy the machine.
    const size_t packets = countCmd(frames, "audio-frame-data");
    EXPECT_LE(packets, 8 * (1 + static_cast<size_t>(elapsed / kBlockTime)));
    for (const auto& f : frames) {
        if (f.cmd == "audio-frame-data") {
            EXPECT_EQ(f.msg["id"].asString(), "a1");
            EXPECT_EQ(f.target.src, "");
            EXPECT_EQ(f.target.dst, (std::vector<std::string>{"E1"}));
            EXPECT_GT(f.length, 0u);
        }
    }

    auto begin = std::chrono::steady_clock::now();
    host.scheduleRegistry().stopRunning("a1");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    host.take();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(countCmd(host.take(), "audio-frame-data"), 0u);
}

TEST_F(SchedulePlaybackTest, ShortFileLoopsUntilStopped) {
    makeTone(host, "short.wav", 0.5);
    startAudio("loop", "short.wav");
    // Each pass of half a second (about 43 packets) drops its last partial
    // block; the loop still keeps the stream going well past the file's length.
    EXPECT_TRUE(host.waitFor("audio-frame-data", kEventMs, 100));
    host.scheduleRegistry().stopRunning("loop");
    host.take();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(countCmd(host.take(), "audio-frame-data"), 0u);
}

// A file that cannot play logs one line naming the schedule and the file; the
// next pass ends the schedule and holds it out of the rest of its window, as a
// manager's stop does, also across a restart; the next day it is tried again.
TEST_F(SchedulePlaybackTest, FileThatCannotPlayEndsOnceAndIsTriedAgainInTheNextWindow) {
    writeFile(host.filesFolder() + "/notes.wav", "not a sound\n");
    const std::string makePicture =
        "ffmpeg -loglevel error -y -f lavfi -i color=c=blue:s=16x16 "
        "-frames:v 1 '" +
        host.filesFolder() + "/still.png'";
    ASSERT_EQ(std::system(makePicture.c_str()), 0);
    struct Case {
        const char* id;
        std::string content;
        std::string logged;
    };
    const Case cases[] = {
        {"missing", "{\"file\":\"missing.wav\"}\n",
         "schedule missing cannot play \"missing.wav\": avformat_open_input failed: -2"},
        {"text", "{\"file\":\"notes.wav\"}\n",
         "schedule text cannot play \"notes.wav\": avformat_open_input failed: "},
        {"picture", "{\"file\":\"still.png\"}\n",
         "schedule picture cannot play \"still.png\": can't find audio stream"},
        {"no-file", "{\"text\":\"hi\"}\n",
         "schedule no-file cannot play \"\": its content names no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        testing::internal::CaptureStdout();
        startWithContent(c.id, c.content);
        const bool gaveUp = eventually([&] { return host.scheduleRegistry().cannotPlay(c.id); });
        runner.runPass();
        runner.runPass();
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(gaveUp);
        EXPECT_EQ(countText(log, "cannot play"), 1) << log;
        EXPECT_EQ(countText(log, c.logged), 1) << log;

        auto frames = host.take();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].cmd, "do-schedule");
        EXPECT_EQ(frames[1].cmd, "stop-schedule");
        EXPECT_EQ(frames[1].msg["id"].asString(), c.id);
        EXPECT_EQ(frames[1].target.dst, (std::vector<std::string>{"E1"}));
        EXPECT_EQ(frames[2].cmd, "update-schedule-state");
        EXPECT_EQ(frames[2].msg["state"].asString(), kStateReady);  // weekly
        EXPECT_EQ(host.stateOf(c.id), kStateReady);
        EXPECT_FALSE(host.scheduleRegistry().isRunning(c.id));

        host.restartRegistry();
        ScheduleRunner restarted(host, clock);
        restarted.runPass();
        EXPECT_TRUE(host.take().empty());

        LocalTime tomorrow = localTimeOf(epochOf(clock.now()) + kSecondsPerDay);
        clock.set(tomorrow);
        restarted.runPass();  // the hold expires after its row was looked at
        restarted.runPass();
        EXPECT_EQ(countCmd(host.take(), "do-schedule"), 1u);
        host.scheduleRegistry().stopRunning(c.id);
        host.database().call([&](Stores& s) { return s.schedules.remove(c.id); });
    }
}

// A file that sends nothing before it ends is tried again after 1, 2 and
// 4 seconds, never at once, and then counts as one that cannot play.
TEST_F(SchedulePlaybackTest, FileThatEndsBeforeAnySoundIsRetriedWithGrowingPauses) {
    makeEmptyWav(host, "empty.wav");
    makeTone(host, "blip.wav", 0.05);  // shorter than one block
    for (const char* file : {"empty.wav", "blip.wav"}) {
        SCOPED_TRACE(file);
        const size_t pausesBefore = pauses.pauses().size();
        testing::internal::CaptureStdout();
        startAudio(file, file);
        const bool gaveUp = eventually([&] { return host.scheduleRegistry().cannotPlay(file); });
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(gaveUp);
        const std::vector<int64_t> all = pauses.pauses();
        const std::vector<int64_t> mine(all.begin() + static_cast<std::ptrdiff_t>(pausesBefore),
                                        all.end());
        EXPECT_EQ(mine, (std::vector<int64_t>{1000000000, 2000000000, 4000000000}));
        EXPECT_EQ(countText(log, "cannot play"), 1) << log;
        EXPECT_EQ(countText(log, "schedule " + std::string(file) + " cannot play \"" + file +
                                     "\": it ends before any sound"),
                  1)
            << log;
        EXPECT_EQ(countCmd(host.take(), "audio-frame-data"), 0u);
        runner.runPass();
        EXPECT_EQ(countCmd(host.take(), "stop-schedule"), 1u);
        EXPECT_TRUE(host.scheduleRegistry().isStopped(file));
    }
}

// A stop during a pause ends it at once, on the real clock.
TEST(SchedulePlaybackPause, StopEndsAPauseAtOnce) {
    FakeScheduleHost host;
    FakeClock clock;
    ScheduleRunner runner(host, clock);
    makeEmptyWav(host, "empty.wav");
    clock.set(SystemWallClock().now());
    host.addRow("p", "audio", "{\"file\":\"empty.wav\"}\n", 255, formatDateTime(localNow()),
                formatTimeOfDay(std::max<int64_t>(0, secondsOfDay(clock.now()) - 1)), 3600,
                kStateReady, "");
    runner.runPass();
    // The first attempt ends at once; the pause after it lasts a second.
    std::this_thread::sleep_for(300ms);
    auto begin = std::chrono::steady_clock::now();
    host.scheduleRegistry().stopAll();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

TEST_F(SchedulePlaybackTest, FileOutsideTheFilesFolderIsRefused) {
    makeTone(host, "tone.wav", 0.5);
    startAudio("escape", "../Files/tone.wav");
    ASSERT_TRUE(host.waitFor("do-schedule", kEventMs));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(countCmd(host.take(), "audio-frame-data"), 0u);
}

// Stops that race the opening thread and the restarts at the end of the
// file: no stream may outlive its stop, whatever the interleaving.
TEST_F(SchedulePlaybackTest, StopRacingStartAndRestartLeavesNothingPlaying) {
    makeTone(host, "tiny.wav", 0.1);
    for (int i = 0; i < 12; ++i) {
        std::string id = "race" + std::to_string(i);
        startAudio(id, "tiny.wav");
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 25));
        host.scheduleRegistry().stopRunning(id);
    }
    host.take();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(countCmd(host.take(), "audio-frame-data"), 0u);
}

TEST_F(SchedulePlaybackTest, StopAllEndsEveryStreamAndThread) {
    makeTone(host, "tiny.wav", 0.2);
    for (int i = 0; i < 4; ++i) {
        startAudio("all" + std::to_string(i), "tiny.wav");
    }
    std::this_thread::sleep_for(500ms);
    auto begin = std::chrono::steady_clock::now();
    host.scheduleRegistry().stopAll();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_TRUE(host.scheduleRegistry().runningIds().empty());
    host.take();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(host.take().empty());
    // Nothing new starts once the registry is closing.
    EXPECT_FALSE(host.scheduleRegistry().launch([] {}));
}

}  // namespace
