// sonavel-endpoint as a process: its command line, coming back after the
// server was killed or went silent, and what it does with notices and
// shutdown orders.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/clients/ServerProcess.h"
#include "tests/support/FileText.h"
#include "tests/support/FrameClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a test waits for an event: far beyond every time-out it sets on
// the programs, so that only an event that never comes fails it.
constexpr int kEventMs = 30000;

class EndpointProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string missing;
        if (!ServerProcess::programsBuilt(missing)) {
            GTEST_SKIP() << "not built: " << missing;
        }
        ASSERT_TRUE(server_.start()) << server_.log();
    }

    ServerProcess server_;
};

TEST(EndpointCommandLine, HelpListsEveryOptionAndBadOptionsFail) {
    const std::string program = ServerProcess::binDir() + "/sonavel-endpoint";
    const RunResult help = runProgram(program, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         {"--host", "--port", "--id", "--name", "--alsa-device", "--wav", "--null", "--on-shutdown",
          "--prebuffer-ms", "--heartbeat-timeout-ms", "--retry-ms", "--retry-max-ms", "--help"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const struct {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {{{"--bogus"}, "unknown option: --bogus"},
               {{"--port", "70000"}, "--port: not a number from 1 to 65535"},
               {{"--wav"}, "--wav needs a value"}};
    for (const auto& b : bad) {
        const RunResult r = runProgram(program, b.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(b.error), std::string::npos) << r.err;
    }
}

// An output that cannot be opened ends the endpoint with one line that says
// why and what to give instead; the sound library's own chatter is kept out.
TEST(EndpointCommandLine, AnOutputThatCannotOpenIsOneLineWithTheWayOut) {
    const std::string program = ServerProcess::binDir() + "/sonavel-endpoint";
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--alsa-device", "sonavel-no-such-device"},
         "cannot open ALSA device sonavel-no-such-device ("},
        {{"--wav", "/nonexistent-folder/out.wav"},
         "cannot write /nonexistent-folder/out.wav: No such file or directory"},
    };
    for (const auto& c : cases) {
        const RunResult r = runProgram(program, c.args);
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.status, 1) << all;
        EXPECT_NE(all.find(c.says), std::string::npos) << all;
        EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
    }
    const RunResult alsa = runProgram(program, cases[0].args);
    EXPECT_NE(alsa.out.find("--null"), std::string::npos) << alsa.out;
    EXPECT_NE(alsa.out.find("--wav FILE"), std::string::npos) << alsa.out;
}

// The reconnection delays the endpoint chose, from its "trying again in N ms"
// lines after offset.
std::vector<long> retryDelays(const std::string& output, size_t offset) {
    std::vector<long> delays;
    const std::string key = "trying again in ";
    for (size_t at = output.find(key, offset); at != std::string::npos;
         at = output.find(key, at + 1)) {
        delays.push_back(std::strtol(output.c_str() + at + key.size(), nullptr, 10));
    }
    return delays;
}

TEST_F(EndpointProcessTest, ComesBackOnlineAfterTheServerIsKilledAndRestarted) {
    auto endpoint =
        server_.endpoint("room-7", {"--null", "--retry-ms", "200", "--retry-max-ms", "1000"});
    size_t at = endpoint->waitForText("status: online as room-7", kEventMs);
    ASSERT_NE(at, std::string::npos) << endpoint->output();

    server_.kill();
    at = endpoint->waitForText("status: offline (connection closed)", kEventMs, at);
    ASSERT_NE(at, std::string::npos) << endpoint->output();
    const size_t downAt = at;
    // Failed attempts grow the delay to its ceiling while the server is down.
    const auto until = Clock::now() + std::chrono::milliseconds(kEventMs);
    auto reachedCeiling = [&] {
        for (long d : retryDelays(endpoint->output(), downAt)) {
            if (d >= 1000) {
                return true;
            }
        }
        return false;
    };
    while (!reachedCeiling() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(reachedCeiling()) << endpoint->output();
    ASSERT_TRUE(server_.start()) << server_.log();
    at = endpoint->waitForText("status: online as room-7", kEventMs, at);
    ASSERT_NE(at, std::string::npos) << endpoint->output();
    // No wait was longer than the ceiling plus its quarter of jitter, so the
    // endpoint was back within that of the server's return.
    for (long d : retryDelays(endpoint->output().substr(0, at), downAt)) {
        EXPECT_GE(d, 200);
        EXPECT_LE(d, 1250);
    }

    const RunResult list = server_.ctl({"endpoints", "list"});
    EXPECT_NE(list.out.find("room-7"), std::string::npos) << list.out << list.err;
    EXPECT_NE(list.out.find("yes"), std::string::npos) << list.out;
}

TEST_F(EndpointProcessTest, NoticesAServerThatSendsNoHeartbeat) {
    auto endpoint = server_.endpoint("room-8", {"--null", "--heartbeat-timeout-ms", "1500",
                                                "--retry-ms", "100", "--retry-max-ms", "400"});
    size_t at = endpoint->waitForText("status: online as room-8", kEventMs);
    ASSERT_NE(at, std::string::npos) << endpoint->output();
    // A stopped server keeps its sockets open but sends nothing.
    const pid_t serverPid = server_.pid();
    ASSERT_GT(serverPid, 0);
    kill(serverPid, SIGSTOP);
    at = endpoint->waitForText("status: offline (no heartbeat for 1500 ms)", kEventMs, at);
    kill(serverPid, SIGCONT);
    ASSERT_NE(at, std::string::npos) << endpoint->output();
    EXPECT_NE(endpoint->waitForText("status: online as room-8", kEventMs, at), std::string::npos)
        << endpoint->output();
}

TEST_F(EndpointProcessTest, ShowsNoticesAndRunsTheShutdownCommandOnce) {
    const std::string marker = server_.dir().file("shutdown-ran");
    // A short heartbeat time-out and retry, so that the lost connection is
    // noticed and mended well inside the order's 8 s window.
    auto endpoint = server_.endpoint(
        "room-9", {"--null", "--on-shutdown", "echo ran >> '" + marker + "'",
                   "--heartbeat-timeout-ms", "1500", "--retry-ms", "100", "--retry-max-ms", "400"});
    ASSERT_NE(endpoint->waitForText("status: online as room-9", kEventMs), std::string::npos)
        << endpoint->output();
    const RunResult notice = server_.ctl({"schedules", "add", "--type", "notice", "--text",
                                          "Assembly at noon", "--start", "now", "--duration", "30",
                                          "--target", "endpoint:room-9", "--id", "n9"});
    if (notice.status != 0 && notice.err.find("did not store") != std::string::npos) {
        GTEST_SKIP() << "this server answers no schedule commands: " << notice.err;
    }
    ASSERT_EQ(notice.status, 0) << notice.err;
    EXPECT_NE(endpoint->waitForText("notice n9: \"Assembly at noon\"", kEventMs), std::string::npos)
        << endpoint->output() << server_.log();
    const RunResult shutdown = server_.ctl({"schedules", "add", "--type", "shutdown", "--start",
                                            "now", "--target", "endpoint:room-9", "--id", "s9"});
    ASSERT_EQ(shutdown.status, 0) << shutdown.err;
    size_t at = endpoint->waitForText("shutdown ordered by schedule s9", kEventMs);
    ASSERT_NE(at, std::string::npos) << endpoint->output();
    EXPECT_NE(endpoint->waitForText("shutdown command started", kEventMs), std::string::npos);

    // Back after a lost connection inside the order's 8 s, the endpoint is
    // given the order again and must not carry it out twice.
    const pid_t serverPid = server_.pid();
    kill(serverPid, SIGSTOP);
    at = endpoint->waitForText("status: offline (no heartbeat for 1500 ms)", kEventMs, at);
    kill(serverPid, SIGCONT);
    ASSERT_NE(at, std::string::npos) << endpoint->output();
    EXPECT_NE(endpoint->waitForText("shutdown ordered by schedule s9", kEventMs, at),
              std::string::npos)
        << endpoint->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(readFile(marker), "ran\n");
}

TEST_F(EndpointProcessTest, OrdersRelayedByAPeerAreIgnored) {
    const std::string marker = server_.dir().file("shutdown-ran");
    auto endpoint =
        server_.endpoint("room-10", {"--null", "--on-shutdown", "echo ran >> '" + marker + "'"});
    ASSERT_NE(endpoint->waitForText("status: online as room-10", kEventMs), std::string::npos)
        << endpoint->output();

    FrameClient peer(server_.port());
    ASSERT_TRUE(peer.sendRegister("desk-1"));
    // Heartbeats reach registered peers only: what it relays now carries its id.
    auto beat = peer.readFrame(kEventMs);
    ASSERT_TRUE(beat.has_value());
    ASSERT_EQ(beat->cmd, "heartbeat");

    auto relay = [&peer](const std::string& cmd, const Json::Value& msg,
                         const std::string& binary = std::string()) {
        Json::Value forward;
        forward["cmd"] = cmd;
        forward["msg"] = msg;
        forward["dataFlow"] = R"({"policy":"to-target","dst":["room-10"]})";
        return peer.sendFrame("forward-data", forward, binary);
    };
    auto order = [](const std::string& type, const std::string& id) {
        Json::Value msg;
        msg["type"] = type;
        msg["content"] = type == "audio" ? "{\"file\":\"bell.wav\"}\n" : "";
        msg["duration"] = 60;
        msg["id"] = id;
        return msg;
    };
    Json::Value audioId;
    audioId["id"] = "forged-audio";
    ASSERT_TRUE(relay("do-schedule", order("shutdown", "forged-shutdown")));
    ASSERT_TRUE(relay("do-schedule", order("shutdown", "forged-shutdown")));
    ASSERT_TRUE(relay("do-schedule", order("audio", "forged-audio")));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(relay("audio-frame-data", audioId, std::string(139, 'a')));
    }
    ASSERT_TRUE(relay("stop-schedule", audioId));
    // They reach the endpoint in the order sent, so the last one's line
    // means every one of them has been dealt with.
    ASSERT_NE(endpoint->waitForText(
                  "ignored \"stop-schedule\" from desk-1: only the server gives orders", kEventMs),
              std::string::npos)
        << endpoint->output();
    const std::string out = endpoint->output();
    for (const char* cmd : {"do-schedule", "audio-frame-data"}) {
        const std::string line = "ignored \"" + std::string(cmd) + "\" from desk-1";
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(out.find(line), out.rfind(line)) << "logged once: " << out;
    }
    EXPECT_EQ(out.find("forged"), std::string::npos) << out;

    // The server's own order is still carried out, once.
    const RunResult genuine = server_.ctl({"schedules", "add", "--type", "shutdown", "--start",
                                           "now", "--target", "endpoint:room-10", "--id", "s10"});
    ASSERT_EQ(genuine.status, 0) << genuine.err;
    ASSERT_NE(endpoint->waitForText("shutdown command started", kEventMs), std::string::npos)
        << endpoint->output() << server_.log();
    const auto until = Clock::now() + std::chrono::milliseconds(kEventMs);
    while (readFile(marker).empty() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(readFile(marker), "ran\n");
}

}  // namespace
