#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "server/schedule/ScheduleTime.h"
#include "tests/audio/AacTestDecoder.h"
#include "tests/core/CoreHarness.h"
#include "tests/support/FileText.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far beyond the runner's 2 s pass and every other time-out of the server.
constexpr int kEventMs = 30000;

int todayBit() {
    return dayBitOf(SystemWallClock().now());
}

// Every weekday but today, so a window never holds the current time.
int notToday() {
    return 254 & ~todayBit();
}

Json::Value addMsg(const std::string& id, const std::string& type, const std::string& startTime,
                   int64_t duration, int repeat, const std::string& dest,
                   const Json::Value& content) {
    Json::Value msg;
    msg["id"] = id;
    msg["type"] = type;
    msg["startTime"] = startTime;
    msg["duration"] = static_cast<Json::Int64>(duration);
    msg["repeat"] = repeat;
    msg["dest"] = dest;
    msg["desc"] = "desc of " + id;
    msg["content"] = content;
    return msg;
}

std::string toTarget(const std::vector<std::string>& ids) {
    std::string text = R"({"policy":"to-target","dst":[)";
    for (size_t i = 0; i < ids.size(); ++i) {
        text += (i ? ",\"" : "\"") + ids[i] + "\"";
    }
    return text + "]}";
}

// Frequency from upward zero crossings; plenty for a pure tone.
double toneFrequency(const std::vector<float>& s, size_t from, size_t to) {
    size_t first = 0;
    size_t last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            first = crossings == 0 ? i : first;
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * 44100.0 / static_cast<double>(last - first);
}

double rms(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        sum += static_cast<double>(s[i]) * s[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Takes "do-schedule" frames until the one of id; returns the ids taken before it.
std::vector<std::string> doSchedulesUntil(Peer& peer, const std::string& id) {
    std::vector<std::string> before;
    PeerFrame frame;
    while (peer.take("do-schedule", frame, kEventMs)) {
        if (frame.msg["id"].asString() == id) {
            return before;
        }
        before.push_back(frame.msg["id"].asString());
    }
    ADD_FAILURE() << "no do-schedule of " << id;
    return before;
}

// Takes "update-schedule-state" frames until one of id; returns its state,
// or empty text when none comes.
std::string nextStateOf(Peer& manager, const std::string& id) {
    PeerFrame frame;
    while (manager.take("update-schedule-state", frame, kEventMs)) {
        if (frame.msg["id"].asString() == id) {
            return frame.msg["state"].asString();
        }
    }
    return "";
}

// The state a listing gives the schedule, or empty text.
std::string listedState(Peer& manager, const std::string& id) {
    manager.send("query-schedule");
    PeerFrame reply;
    EXPECT_TRUE(manager.take("response-query-schedule", reply));
    for (const auto& entry : reply.msg["schedules"]) {
        if (entry["id"].asString() == id) {
            return entry["state"].asString();
        }
    }
    return "";
}

class ScheduleCommandsTest : public testing::Test {
protected:
    // Adds a schedule and returns the reply.
    PeerFrame add(Peer& manager, const Json::Value& msg) {
        manager.send("add-schedule", msg);
        PeerFrame reply;
        EXPECT_TRUE(manager.take("response-add-schedule", reply)) << msg["id"].asString();
        return reply;
    }

    // A stereo 1000 Hz tone with a peak of 0.5 on both channels.
    void makeTone(const std::string& name, double seconds) {
        std::string cmd =
            "ffmpeg -loglevel error -y -f lavfi -i "
            "'aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=44100:d=" +
            std::to_string(seconds) + "' '" + h.filesDir() + "/" + name + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    CoreHarness h;
};

// A wall clock that stands still where the test put it.
class StillClock : public WallClock {
public:
    explicit StillClock(LocalTime t) : t_(t) {}
    LocalTime now() override { return t_; }

private:
    LocalTime t_;
};

TEST(ScheduleCommandsClock, CommandsReadTheServersClock) {
    // Monday 2026-12-7, 23:59:30: "now" and the creation time come from this
    // clock, not from the machine's.
    StillClock clock(LocalTime{2026, 12, 7, 23, 59, 30, 1});
    CoreHarness h(false, &clock);
    auto m = h.manager("M1");
    m->send("add-schedule", addMsg("n", "notice", "now", 60, 2, "", Json::Value("{}")));
    PeerFrame reply;
    ASSERT_TRUE(m->take("response-add-schedule", reply));
    EXPECT_EQ(reply.msg["startTime"].asString(), "23:59:30");
    EXPECT_EQ(reply.msg["createTime"].asString(), "2026-12-7 23:59:30");
    EXPECT_EQ(reply.msg["state"].asString(), "running");  // Monday is in the mask
    m->send("add-schedule", addMsg("t", "notice", "now", 60, 4, "", Json::Value("{}")));
    ASSERT_TRUE(m->take("response-add-schedule", reply));
    EXPECT_EQ(reply.msg["state"].asString(), "ready");  // Tuesday only
}

// Commands read one time and the runner another, so the runner never sees
// the moment of the add: only the add itself can make the schedule start.
class SplitClock : public WallClock {
public:
    SplitClock(LocalTime commands, LocalTime runner) : commands_(commands), runner_(runner) {}
    void setCommandsThread(std::thread::id id) { commandsThread_.store(id); }
    LocalTime now() override {
        return std::this_thread::get_id() == commandsThread_.load() ? commands_ : runner_;
    }

private:
    const LocalTime commands_;
    const LocalTime runner_;
    std::atomic<std::thread::id> commandsThread_{};
};

// Answered "running", a schedule starts at the next pass whatever the time:
// one second long, or added at 23:59:59 with the pass after midnight.
TEST(ScheduleCommandsClock, AddedInsideItsWindowStartsWhateverTheTimeOfDay) {
    struct Case {
        const char* id;
        LocalTime added;  // Mondays, the only day of the mask
        LocalTime passes;
        int64_t duration;
        const char* startTime;
        const char* stateAfter;  // "" while it runs on
    };
    const Case cases[] = {
        {"midnight", LocalTime{2026, 12, 7, 23, 59, 59, 1}, LocalTime{2026, 12, 8, 0, 0, 1, 2}, 60,
         "23:59:59", ""},
        {"one-second", LocalTime{2026, 12, 7, 10, 0, 0, 1}, LocalTime{2026, 12, 7, 10, 0, 2, 1}, 1,
         "10:0:0", "completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        SplitClock clock(c.added, c.passes);
        CoreHarness h(false, &clock);
        clock.setCommandsThread(h.serverThreadId());
        auto m = h.manager("M1");
        auto e1 = h.endpoint("E1");
        m->send("add-schedule",
                addMsg(c.id, "notice", "now", c.duration, 2, "", Json::Value("{}")));
        PeerFrame frame;
        ASSERT_TRUE(m->take("response-add-schedule", frame));
        EXPECT_EQ(frame.msg["startTime"].asString(), c.startTime);
        EXPECT_EQ(frame.msg["state"].asString(), "running");
        ASSERT_TRUE(m->take("update-schedule-state", frame, kEventMs));
        EXPECT_EQ(frame.msg["state"].asString(), "running");
        ASSERT_TRUE(e1->take("do-schedule", frame, kEventMs));
        EXPECT_EQ(frame.msg["id"].asString(), c.id);
        if (*c.stateAfter != '\0') {
            ASSERT_TRUE(m->take("update-schedule-state", frame, kEventMs));
            EXPECT_EQ(frame.msg["state"].asString(), c.stateAfter);
            ASSERT_TRUE(e1->take("stop-schedule", frame, kEventMs));
        }
    }
}

TEST_F(ScheduleCommandsTest, AddAnswersAndQueryListsTheRows) {
    auto m = h.manager("M1");
    Json::Value content;
    content["text"] = "fire drill";
    PeerFrame reply =
        add(*m, addMsg("n1", "notice", "8:0:0", 60, notToday(), toTarget({"E1"}), content));
    EXPECT_EQ(reply.msg["id"].asString(), "n1");
    EXPECT_EQ(reply.msg["type"].asString(), "notice");
    EXPECT_EQ(reply.msg["desc"].asString(), "desc of n1");
    EXPECT_EQ(reply.msg["startTime"].asString(), "8:0:0");
    EXPECT_EQ(reply.msg["duration"].asInt64(), 60);
    EXPECT_EQ(reply.msg["repeat"].asInt(), notToday());
    EXPECT_EQ(reply.msg["dest"].asString(), toTarget({"E1"}));
    EXPECT_EQ(reply.msg["state"].asString(), "ready");
    EXPECT_FALSE(reply.msg.isMember("content"));
    int64_t created = parseDateTime(reply.msg["createTime"].asString());
    EXPECT_LE(std::llabs(created - localNow()), 5);

    // Shutdown orders always last 8 seconds; quotes in values are stored as given.
    reply = add(*m, addMsg("o'clock", "shutdown", "9:0:0", 3600, notToday(), "", Json::Value()));
    EXPECT_EQ(reply.msg["duration"].asInt64(), 8);

    m->send("query-schedule");
    ASSERT_TRUE(m->take("response-query-schedule", reply));
    const Json::Value& list = reply.msg["schedules"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"].asString(), "n1");
    EXPECT_EQ(list[0]["duration"].asInt64(), 60);
    EXPECT_EQ(list[0]["state"].asString(), "ready");
    EXPECT_EQ(list[0]["dest"].asString(), toTarget({"E1"}));
    EXPECT_FALSE(list[0].isMember("content"));
    EXPECT_EQ(list[1]["id"].asString(), "o'clock");
    EXPECT_EQ(list[1]["duration"].asInt64(), 8);

    Json::Value byType;
    byType["type"] = "shutdown";
    m->send("query-schedule", byType);
    ASSERT_TRUE(m->take("response-query-schedule", reply));
    ASSERT_EQ(reply.msg["schedules"].size(), 1u);
    EXPECT_EQ(reply.msg["schedules"][0]["id"].asString(), "o'clock");

    // A type with no rows gets no reply at all.
    byType["type"] = "audio";
    m->send("query-schedule", byType);
    ASSERT_TRUE(m->sync());
    EXPECT_EQ(m->count("response-query-schedule"), 0);
}

TEST_F(ScheduleCommandsTest, NoticesAreQueriedAndStoppedTogether) {
    auto m = h.manager("M1");
    auto other = h.manager("M2");
    Json::Value content;
    content["text"] = "assembly";
    add(*m, addMsg("n1", "notice", "now", 600, 255, "", content));
    add(*m, addMsg("n2", "notice", "now", 600, 255, "", Json::Value("plain text")));

    PeerFrame reply;
    m->send("query-notice");
    ASSERT_TRUE(m->take("response-query-notice", reply));
    EXPECT_EQ(reply.msg["text"].asString(), "assembly");

    // Both start within one runner pass and reach every connection.
    auto e1 = h.endpoint("E1");
    ASSERT_TRUE(e1->take("do-schedule", reply, 4000));
    ASSERT_TRUE(e1->take("do-schedule", reply, 4000));

    m->send("stop-notice");
    ASSERT_TRUE(other->take("stop-notice", reply));
    EXPECT_TRUE(reply.msg.isNull());
    EXPECT_EQ(reply.src, "M1");
    ASSERT_TRUE(e1->take("stop-notice", reply));
    ASSERT_TRUE(m->sync());
    EXPECT_EQ(m->count("stop-notice"), 0);

    // Gone from the running set: a later endpoint is not told of them.
    auto e2 = h.endpoint("E2");
    ASSERT_TRUE(e2->sync());
    EXPECT_EQ(e2->count("do-schedule"), 0);
    m->send("query-notice");
    ASSERT_TRUE(m->sync());
    EXPECT_EQ(m->count("response-query-notice"), 0);
}

TEST_F(ScheduleCommandsTest, NoticeWithPlainContentGetsNoQueryReply) {
    auto m = h.manager("M1");
    add(*m, addMsg("n", "notice", "8:0:0", 60, notToday(), "", Json::Value(42)));
    m->send("query-notice");
    ASSERT_TRUE(m->sync());
    EXPECT_EQ(m->count("response-query-notice"), 0);
}

// The whole road of a broadcast: a "now" audio schedule to one listed
// endpoint, a late endpoint joining, the sound decoded, and a stop.
TEST_F(ScheduleCommandsTest, NowAudioScheduleStreamsJoinsLateAndStops) {
    makeTone("tone.wav", 10.0);
    auto m = h.manager("M1");
    auto e1 = h.endpoint("E1");
    auto bystander = h.endpoint("E9");
    Json::Value content;
    content["file"] = "tone.wav";
    const auto added = Clock::now();
    PeerFrame reply =
        add(*m, addMsg("a1", "audio", "now", 60, 255, toTarget({"E1", "E2"}), content));
    EXPECT_EQ(reply.msg["state"].asString(), "running");

    PeerFrame frame;
    ASSERT_TRUE(m->take("update-schedule-state", frame, kEventMs));
    EXPECT_EQ(frame.msg["state"].asString(), "running");

    // "do-schedule" comes first, then the packets at playback pace.
    ASSERT_TRUE(e1->take("do-schedule", frame, kEventMs));
    EXPECT_EQ(frame.msg["id"].asString(), "a1");
    EXPECT_EQ(frame.msg["type"].asString(), "audio");
    EXPECT_EQ(frame.msg["duration"].asInt64(), 60);
    EXPECT_EQ(e1->count("audio-frame-data"), 0);
    std::vector<std::vector<uint8_t>> packets;
    while (packets.size() < 160) {
        ASSERT_TRUE(e1->take("audio-frame-data", frame, kEventMs));
        EXPECT_EQ(frame.src, "");
        EXPECT_EQ(frame.msg["id"].asString(), "a1");
        packets.emplace_back(frame.binary.begin(), frame.binary.end());
    }
    // Eight packets a 4096-sample block, the first block at once: never
    // ahead of playback pace, however busy the machine.
    const auto blocks =
        (Clock::now() - added) / std::chrono::nanoseconds(4096LL * 1000000000 / 44100);
    EXPECT_LE(packets.size(), static_cast<size_t>(8 * (blocks + 1)));

    DecodedPcm pcm;
    ASSERT_TRUE(decodeAac({0xBA, 0x11, 0x00}, packets, pcm));
    ASSERT_GT(pcm.left.size(), 44100u);
    EXPECT_NEAR(toneFrequency(pcm.left, 4096, 44100), 1000.0, 5.0);
    EXPECT_NEAR(toneFrequency(pcm.right, 4096, 44100), 1000.0, 5.0);
    // Its level comes through: a peak of 0.5 is an RMS of 0.354.
    EXPECT_NEAR(rms(pcm.left, 4096, 44100), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(rms(pcm.right, 4096, 44100), 0.5 / std::sqrt(2.0), 0.02);

    // A listed endpoint that comes later is told of the schedule and gets
    // the packets that follow; an endpoint not listed gets nothing.
    auto e2 = h.endpoint("E2");
    ASSERT_TRUE(e2->take("do-schedule", frame));
    EXPECT_EQ(frame.msg["id"].asString(), "a1");
    ASSERT_TRUE(e2->take("audio-frame-data", frame));
    ASSERT_TRUE(bystander->sync());
    EXPECT_EQ(bystander->count("do-schedule"), 0);
    EXPECT_EQ(bystander->count("audio-frame-data"), 0);

    Json::Value stop;
    stop["id"] = "a1";
    m->send("stop-schedule", stop);
    ASSERT_TRUE(e1->take("stop-schedule", frame));
    EXPECT_EQ(frame.msg["id"].asString(), "a1");
    ASSERT_TRUE(m->take("update-schedule-state", frame));
    EXPECT_EQ(frame.msg["state"].asString(), "ready");  // weekly
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(e1->sync());
    e1->clearInbox();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(e1->sync());
    EXPECT_EQ(e1->count("audio-frame-data"), 0);

    // Stopped inside its window, it is not started again by the next passes.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(e1->sync());
    EXPECT_EQ(e1->count("do-schedule"), 0);
}

TEST_F(ScheduleCommandsTest, DeletingAPlayingScheduleEndsItsStream) {
    makeTone("tone.wav", 5.0);
    auto m = h.manager("M1");
    auto e1 = h.endpoint("E1");
    Json::Value content;
    content["file"] = "tone.wav";
    add(*m, addMsg("d1", "audio", "now", 60, 255, "", content));
    PeerFrame frame;
    ASSERT_TRUE(e1->take("audio-frame-data", frame, kEventMs));

    Json::Value del;
    del["id"] = "d1";
    m->send("delete-schedule", del);
    ASSERT_TRUE(m->take("response-delete-schedule", frame));
    EXPECT_EQ(frame.msg["id"].asString(), "d1");
    ASSERT_TRUE(e1->take("stop-schedule", frame));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(e1->sync());
    e1->clearInbox();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(e1->sync());
    EXPECT_EQ(e1->count("audio-frame-data"), 0);

    m->send("query-schedule");
    ASSERT_TRUE(m->sync());
    EXPECT_EQ(m->count("response-query-schedule"), 0);
}

TEST_F(ScheduleCommandsTest, LateEndpointJoinsThroughItsGroup) {
    auto m = h.manager("M1");
    Json::Value group;
    group["groupId"] = "G1";
    group["groupName"] = "hall";
    m->send("add-group", group);
    Json::Value member;
    member["groupId"] = "G1";
    member["endpoints"].append("E5");
    m->send("add-member-to-group", member);
    ASSERT_TRUE(m->sync());

    add(*m, addMsg("g", "notice", "now", 600, 255, R"({"policy":"to-group","dst":["G1"]})",
                   Json::Value("{}")));
    PeerFrame frame;
    ASSERT_TRUE(m->take("update-schedule-state", frame, kEventMs));

    auto e5 = h.endpoint("E5");
    ASSERT_TRUE(e5->take("do-schedule", frame));
    EXPECT_EQ(frame.msg["id"].asString(), "g");
    EXPECT_EQ(frame.src, "00000000-0000-0000-0000-000000000000");
    auto e6 = h.endpoint("E6");
    ASSERT_TRUE(e6->sync());
    EXPECT_EQ(e6->count("do-schedule"), 0);
}

TEST_F(ScheduleCommandsTest, StopOfUnknownIdStillTellsEveryone) {
    auto m = h.manager("M1");
    auto e1 = h.endpoint("E1");
    Json::Value stop;
    stop["id"] = "nothing";
    m->send("stop-schedule", stop);
    PeerFrame frame;
    ASSERT_TRUE(e1->take("stop-schedule", frame));
    EXPECT_EQ(frame.msg["id"].asString(), "nothing");
    ASSERT_TRUE(m->sync());
    EXPECT_EQ(m->count("update-schedule-state"), 0);
}

// The server ends (as by a crash: the row stays "running") and starts again
// on the same folder inside the window: the broadcast goes on, to endpoints
// as they come back.
TEST_F(ScheduleCommandsTest, RestartInsideTheWindowResumesTheStream) {
    makeTone("tone.wav", 10.0);
    auto m = h.manager("M1");
    auto e1 = h.endpoint("E1");
    Json::Value content;
    content["file"] = "tone.wav";
    add(*m, addMsg("r1", "audio", "now", 600, 255, toTarget({"E1"}), content));
    PeerFrame frame;
    ASSERT_TRUE(e1->take("audio-frame-data", frame, kEventMs));

    h.restart();
    auto back = h.endpoint("E1");
    ASSERT_TRUE(back->take("do-schedule", frame, kEventMs));
    EXPECT_EQ(frame.msg["id"].asString(), "r1");
    EXPECT_EQ(frame.msg["type"].asString(), "audio");
    ASSERT_TRUE(back->take("audio-frame-data", frame, kEventMs));
    EXPECT_EQ(frame.msg["id"].asString(), "r1");
    auto m2 = h.manager("M1");
    EXPECT_EQ(listedState(*m2, "r1"), "running");
}

// A manager's stop of a weekly schedule outlives a restart inside the window.
TEST_F(ScheduleCommandsTest, StopHoldsAcrossARestart) {
    auto m = h.manager("M1");
    auto e1 = h.endpoint("E1");
    add(*m, addMsg("w", "notice", "now", 600, 255, toTarget({"E1"}), Json::Value("{}")));
    PeerFrame frame;
    ASSERT_TRUE(e1->take("do-schedule", frame, kEventMs));
    Json::Value stop;
    stop["id"] = "w";
    m->send("stop-schedule", stop);
    ASSERT_TRUE(e1->take("stop-schedule", frame));

    h.restart();
    auto m2 = h.manager("M1");
    auto back = h.endpoint("E1");
    // A schedule added after the restart starts in a pass that has looked
    // at "w" first, as its row comes first.
    add(*m2, addMsg("later", "notice", "now", 600, 255, toTarget({"E1"}), Json::Value("{}")));
    EXPECT_EQ(doSchedulesUntil(*back, "later"), std::vector<std::string>{});
    EXPECT_EQ(listedState(*m2, "w"), "ready");
}

// A file that cannot play: one log line naming the schedule and the file;
// the endpoints are told to stop, the row takes its next state, and the
// schedule is not started again inside its window.
TEST_F(ScheduleCommandsTest, FileThatCannotPlayEndsTheScheduleForItsWindow) {
    auto m = h.manager("M1");
    auto e1 = h.endpoint("E1");
    struct Case {
        const char* id;
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"gone", "missing.wav", "avformat_open_input failed: -2"},
        {"text", "notes.wav", "avformat_open_input failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Json::Value content;
        content["file"] = c.file;
        // The file plays when the schedule is added, which checks it; it is
        // gone or spoilt before the window opens a few seconds later.
        makeTone(c.file, 1);
        const std::string start =
            formatTimeOfDay((secondsOfDay(SystemWallClock().now()) + 5) % 86400);
        testing::internal::CaptureStdout();
        add(*m, addMsg(c.id, "audio", start, 600, 255, toTarget({"E1"}), content));
        if (std::string(c.id) == "gone") {
            std::filesystem::remove(h.filesDir() + "/" + c.file);
        } else {
            writeFile(h.filesDir() + "/" + c.file, "not a sound\n");
        }
        PeerFrame started;
        PeerFrame stopped;
        const bool told = e1->take("do-schedule", started, kEventMs) &&
                          e1->take("stop-schedule", stopped, kEventMs);
        const std::string firstState = nextStateOf(*m, c.id);
        const std::string nextState = nextStateOf(*m, c.id);
        // Later passes look at it again before they start this one.
        const std::string control = std::string("after-") + c.id;
        add(*m, addMsg(control, "notice", "now", 600, 255, toTarget({"E1"}), Json::Value("{}")));
        const std::vector<std::string> restarted = doSchedulesUntil(*e1, control);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(told);
        EXPECT_EQ(started.msg["id"].asString(), c.id);
        EXPECT_EQ(stopped.msg["id"].asString(), c.id);
        EXPECT_EQ(firstState, "running");
        EXPECT_EQ(nextState, "ready");  // weekly
        EXPECT_EQ(restarted, std::vector<std::string>{});
        EXPECT_EQ(countText(log, "cannot play"), 1) << log;
        EXPECT_EQ(countText(log, "schedule " + std::string(c.id) + " cannot play \"" + c.file +
                                     "\": " + c.reason),
                  1)
            << log;
        EXPECT_EQ(listedState(*m, c.id), "ready");
    }
}

TEST_F(ScheduleCommandsTest, ServerStopEndsStreamsAndRunner) {
    makeTone("tone.wav", 5.0);
    auto m = h.manager("M1");
    auto e1 = h.endpoint("E1");
    Json::Value content;
    content["file"] = "tone.wav";
    add(*m, addMsg("s1", "audio", "now", 60, 255, "", content));
    PeerFrame frame;
    ASSERT_TRUE(e1->take("audio-frame-data", frame, kEventMs));
    auto begin = Clock::now();
    h.stop();
    EXPECT_LT(Clock::now() - begin, 2s);
}

}  // namespace

// Values that could never run are refused at the door with a line that names
// the field, and nothing is stored; the odd but designed ones are kept.
TEST_F(ScheduleCommandsTest, ValuesThatCouldNeverRunAreRefused) {
    auto m = h.manager("M1");
    makeTone("tone.wav", 1);
    writeFile(h.filesDir() + "/notes.txt", "not audio at all");
    const std::string all = R"({"policy":"to-all"})";
    Json::Value audio;
    audio["file"] = "tone.wav";
    Json::Value text;
    text["file"] = "notes.txt";
    Json::Value missing;
    missing["file"] = "gone.wav";
    Json::Value outside;
    outside["file"] = "../sonavel.db";
    struct Case {
        std::string what;
        Json::Value msg;
        std::string field;  // empty: stored
    };
    Json::Value huge = addMsg("r", "notice", "8:0:0", 60, 2, all, Json::Value("x"));
    huge["repeat"] = Json::Int64{(1LL << 32) + 2};
    Json::Value noDuration = addMsg("s", "shutdown", "8:0:0", 0, 2, all, Json::Value());
    noDuration.removeMember("duration");
    const Case cases[] = {
        {"duration 0", addMsg("a", "notice", "8:0:0", 0, 2, all, "x"), "duration"},
        {"negative duration", addMsg("b", "notice", "8:0:0", -5, 2, all, "x"), "duration"},
        {"hour and minute out of range", addMsg("c", "notice", "25:61:00", 60, 2, all, "x"),
         "startTime"},
        {"a date", addMsg("d", "notice", "2026-02-30", 60, 2, all, "x"), "startTime"},
        {"negative hour", addMsg("e", "notice", "-1:0:0", 60, 2, all, "x"), "startTime"},
        {"empty start", addMsg("f", "notice", "", 60, 2, all, "x"), "startTime"},
        {"no seconds", addMsg("g", "notice", "8:00", 60, 2, all, "x"), "startTime"},
        {"repeat past 32 bits", huge, "repeat"},
        {"repeat 256", addMsg("h", "notice", "8:0:0", 60, 256, all, "x"), "repeat"},
        {"unknown group",
         addMsg("i", "notice", "8:0:0", 60, 2, R"({"policy":"to-group","dst":["nowhere"]})", "x"),
         "dest"},
        {"audio file missing", addMsg("j", "audio", "8:0:0", 60, 2, all, missing), "content"},
        {"audio file not audio", addMsg("k", "audio", "8:0:0", 60, 2, all, text), "content"},
        {"audio file outside", addMsg("l", "audio", "8:0:0", 60, 2, all, outside), "content"},
        {"audio without a file", addMsg("m", "audio", "8:0:0", 60, 2, all, Json::Value()),
         "content"},
        {"audio that plays", addMsg("ok1", "audio", "8:0:0", 60, 2, all, audio), ""},
        {"shutdown without a duration", noDuration, ""},
        {"a mask without a day", addMsg("ok2", "notice", "8:0:0", 60, 1, all, "x"), ""},
        {"endpoints not seen yet",
         addMsg("ok3", "notice", "8:0:0", 60, 2, toTarget({"later"}), "x"), ""},
    };
    size_t stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        m->send("add-schedule", c.msg);
        PeerFrame reply;
        ASSERT_TRUE(m->take(c.field.empty() ? "response-add-schedule" : "response-refused", reply));
        ASSERT_TRUE(m->sync());
        const std::string log = testing::internal::GetCapturedStdout();
        if (c.field.empty()) {
            ++stored;
        } else {
            EXPECT_EQ(countText(log, "bad value: add-schedule, " + c.field), 1) << log;
        }
    }
    std::vector<ScheduleRow> rows;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.schedules.all(rows); }));
    EXPECT_EQ(rows.size(), stored);
}
