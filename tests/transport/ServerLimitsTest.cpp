// A peer that stops reading, a peer that never says who it is, peers holding
// unfinished frames, and a process out of descriptors: the server drops or
// waits, logs, and serves everyone else meanwhile.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/transport/TestServer.h"

namespace {

constexpr int kFrameBytes = 256 * 1024;
// A receive window this small makes a peer that does not read stall at once.
constexpr int kTinyReceiveBuffer = 4096;

std::unique_ptr<FrameClient> connectNonReader(TestServer& server, const std::string& id) {
    auto peer = std::make_unique<FrameClient>(server.localPort(), kTinyReceiveBuffer);
    peer->sendRegister(id);
    messagesBeforeMarker(*peer);
    return peer;
}

// Sends big frames to everyone, one at a time, each read by the reader
// before the next goes out, until stop() holds or limit frames are sent.
// Returns the number sent; every one must have reached the reader.
int feedInLockstep(TestServer& server, FrameClient& reader, const std::function<bool()>& stop,
                   int limit, std::chrono::milliseconds pause) {
    const std::vector<uint8_t> payload(kFrameBytes, 0x5A);
    int sent = 0;
    while (sent < limit && !stop()) {
        server.sendToAll("bulk", Json::Value(sent), payload.data(), kFrameBytes, kServerId);
        ++sent;
        auto frame = reader.readMessage(3000);
        EXPECT_TRUE(frame && frame->msg.asInt() == sent - 1 &&
                    frame->binary.size() == static_cast<size_t>(kFrameBytes));
        std::this_thread::sleep_for(pause);
    }
    return sent;
}

// Room the server holds for frames not yet whole, over all connections.
size_t heldBytes(TestServer& server) {
    size_t held = 0;
    server.onLoop([&] { held = server.heldBytes(); });
    return held;
}

// An "echo" frame of exactly size bytes, msg being n.
std::string echoFrameOfSize(size_t size, int n) {
    const std::string json = "{\"cmd\":\"echo\",\"msg\":" + std::to_string(n) + "}\n";
    return FrameClient::encode(json, std::string(size - 8 - json.size(), 'x'));
}

}  // namespace

TEST(ServerLimits, PeerWhoseQueueOverflowsIsDroppedOthersKeepReceiving) {
    SendLimits limits;
    limits.maxQueuedBytes = 1 << 20;
    TestServer server(limits);
    auto reader = server.connectAs("reader");
    auto stuck = connectNonReader(server, "stuck");

    const int sent = feedInLockstep(
        server, *reader, [&] { return !server.isRegistered("stuck"); }, 200,
        std::chrono::milliseconds(0));
    EXPECT_LT(sent, 200);
    EXPECT_FALSE(server.isRegistered("stuck"));
    EXPECT_TRUE(waitFor([&] { return server.disconnectedIds().size() == 1; }));
    EXPECT_EQ(std::vector<std::string>{"stuck"}, server.disconnectedIds());
    EXPECT_TRUE(stuck->waitClosed(5000));

    // The dropped peer is gone for good; the reader goes on as before.
    server.sendToAll("after", Json::Value(), nullptr, 0, kServerId);
    EXPECT_EQ(std::vector<std::string>{"after"}, cmdsOf(messagesBeforeMarker(*reader)));
    EXPECT_TRUE(server.isRegistered("reader"));
}

TEST(ServerLimits, PeerWithoutWriteProgressIsDroppedAfterTheStallTimeout) {
    SendLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(400);
    TestServer server(limits);
    auto reader = server.connectAs("reader");
    auto stuck = connectNonReader(server, "stuck");

    const auto start = std::chrono::steady_clock::now();
    const int sent = feedInLockstep(
        server, *reader, [&] { return !server.isRegistered("stuck"); }, 500,
        std::chrono::milliseconds(10));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(server.isRegistered("stuck"));
    EXPECT_LT(sent, 500);
    // Far below the queue bound: the stall, not the size, ended it.
    EXPECT_LT(static_cast<size_t>(sent) * kFrameBytes, limits.maxQueuedBytes);
    EXPECT_GE(took, limits.stallTimeout);
    EXPECT_EQ(std::vector<std::string>{"stuck"}, server.disconnectedIds());
    EXPECT_TRUE(server.isRegistered("reader"));
}

TEST(ServerLimits, SilentPeersThatNeverRegisteredAreClosedOthersStay) {
    ReceiveLimits receive;
    receive.unregisteredSilence = std::chrono::milliseconds(300);
    TestServer server(SendLimits(), receive);
    // Connected before the silent ones: had silence counted against them,
    // they would have gone first.
    auto registered = server.connectAs("desk");
    auto talker = server.connectUnregistered();
    auto stranger = server.connectUnregistered();
    auto emptyId = server.connectUnregistered();
    emptyId->sendRegister("");

    // The talker speaks more often than the limit allows silence.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool strangerClosed = false;
    while (!strangerClosed && std::chrono::steady_clock::now() < deadline) {
        talker->sendFrame("ping", Json::Value());
        strangerClosed = stranger->waitClosed(50);
    }
    ASSERT_TRUE(strangerClosed);
    // An empty id registers nothing.
    EXPECT_TRUE(emptyId->waitClosed(20000));

    EXPECT_TRUE(messagesBeforeMarker(*registered).empty());
    EXPECT_TRUE(messagesBeforeMarker(*talker).empty());
    EXPECT_TRUE(server.isRegistered("desk"));
    EXPECT_TRUE(waitFor([&] { return server.disconnectedIds().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"", ""}), server.disconnectedIds());
}

TEST(ServerLimits, BeyondTheBoundOnIncompleteFramesTheLargestHolderIsDropped) {
    constexpr size_t kKiB = 1024;
    struct Case {
        std::vector<size_t> frameKiB;  // sent in this order, each only begun
        int dropped;                   // index of the peer dropped; -1 none
    };
    const std::vector<Case> cases = {
        {{300, 300, 300}, -1},
        {{600, 300, 200}, 0},  // the oldest holds the most
        {{300, 200, 600}, 2},  // the newcomer holds the most
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.frameKiB));
        ReceiveLimits receive;
        receive.maxHeldBytes = 1024 * kKiB;
        TestServer server(SendLimits(), receive);
        auto bystander = server.connectAs("bystander");
        std::vector<std::unique_ptr<FrameClient>> peers;
        std::vector<std::string> frames;
        size_t sum = 0;
        for (size_t i = 0; i < c.frameKiB.size(); ++i) {
            frames.push_back(echoFrameOfSize(c.frameKiB[i] * kKiB, static_cast<int>(i)));
            peers.push_back(std::make_unique<FrameClient>(server.localPort()));
            ASSERT_TRUE(peers.back()->sendRaw(frames.back().substr(0, 1000)));
            sum += frames.back().size();
            // Each counted before the next comes, so the order is the table's.
            if (i + 1 < c.frameKiB.size()) {
                ASSERT_TRUE(waitFor([&] { return heldBytes(server) == sum; }));
            }
        }
        if (c.dropped >= 0) {
            const auto dropped = static_cast<size_t>(c.dropped);
            EXPECT_TRUE(peers[dropped]->waitClosed());
            sum -= frames[dropped].size();
        }
        EXPECT_TRUE(waitFor([&] { return heldBytes(server) == sum; }));

        // The others finish their frames and are answered.
        for (size_t i = 0; i < peers.size(); ++i) {
            if (static_cast<int>(i) != c.dropped) {
                ASSERT_TRUE(peers[i]->sendRaw(frames[i].substr(1000)));
                auto reply = peers[i]->readMessage();
                ASSERT_TRUE(reply);
                EXPECT_EQ(static_cast<int>(i), reply->msg.asInt());
            }
        }
        EXPECT_EQ(0u, heldBytes(server));
        EXPECT_TRUE(messagesBeforeMarker(*bystander).empty());
    }
}

TEST(ServerLimits, AFrameLeftUnfinishedIsNoLongerCountedOnceItsConnectionEnds) {
    TestServer server;
    const std::string frame = echoFrameOfSize(300000, 1);
    {
        FrameClient quitter(server.localPort());
        ASSERT_TRUE(quitter.sendRaw(frame.substr(0, 1000)));
        ASSERT_TRUE(waitFor([&] { return heldBytes(server) == frame.size(); }));
    }
    EXPECT_TRUE(waitFor([&] { return heldBytes(server) == 0; }));
    // Ended by the server: a frame whose text does not parse, found once whole.
    FrameClient bad(server.localPort());
    const std::string unparsable = FrameClient::encode("{\"cmd\":", std::string(300000, 'x'));
    ASSERT_TRUE(bad.sendRaw(unparsable.substr(0, 1000)));
    ASSERT_TRUE(waitFor([&] { return heldBytes(server) == unparsable.size(); }));
    ASSERT_TRUE(bad.sendRaw(unparsable.substr(1000)));
    EXPECT_TRUE(bad.waitClosed());
    EXPECT_TRUE(waitFor([&] { return heldBytes(server) == 0; }));
}

TEST(ServerLimits, AcceptOutOfDescriptorsIsRetriedAfterAPause) {
    TestServer server;
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    // Leave exactly one free descriptor: the client's socket takes it, so
    // the server's accept finds none.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    const auto start = std::chrono::steady_clock::now();
    FrameClient peer(server.localPort());
    const bool connected = peer.connected();
    const bool retried = waitFor([&] { return server.failedAccepts() >= 3; }, 30000);
    const int failures = server.failedAccepts();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

    ASSERT_TRUE(connected);
    ASSERT_TRUE(retried);
    // Retried after a 100 ms pause each time, not in a busy loop: never more
    // failures than pauses that fit in the time taken.
    EXPECT_LE(failures, 1 + took / std::chrono::milliseconds(100));
    Json::Value ping("late but served");
    peer.sendFrame("echo", ping);
    auto reply = peer.readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ping, reply->msg);
}
