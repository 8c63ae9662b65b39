// The server seen from WebSocket peers on loopback: the upgrade and its
// Origin check, one frame per message both ways, and the rules a TCP
// connection lives by.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/WsClient.h"
#include "tests/transport/TestServer.h"

namespace {

// Passed as the constructor's third argument, so the server also listens for WebSockets on
// webSocketPort().
constexpr bool kWebSockets = true;

// A WebSocket peer registered under id, once a heartbeat shows the server knows it.
std::unique_ptr<WsClient> webSocketAs(TestServer& server, const std::string& id) {
    auto peer = std::make_unique<WsClient>(server.webSocketPort());
    EXPECT_TRUE(peer->open());
    EXPECT_TRUE(peer->sendRegister(id));
    // Heartbeats go only to registered peers, and the register frame is handled in stream order,
    // so the first heartbeat shows registration is done; 15 s leaves room for the heartbeat
    // interval.
    auto beat = peer->readFrame(15000);
    EXPECT_TRUE(beat && beat->cmd == "heartbeat");
    return peer;
}

std::string forwardTo(const std::string& id, const std::string& cmd, const Json::Value& inner,
                      const std::string& binary) {
    Json::Value msg;
    msg["cmd"] = cmd;
    msg["msg"] = inner;
    // dataFlow is a string holding JSON, not a nested object. It names exactly one target id, and
    // the id is pasted into that text as it stands.
    msg["dataFlow"] = R"({"policy":"ToTarget","dst":[")" + id + R"("]})";
    return FrameClient::encodeCommand("forward-data", msg, binary);
}

}  // namespace

TEST(WebSocket, FramesTravelOneToAMessageBothWaysWhateverTheirSize) {
    TestServer server(SendLimits(), ReceiveLimits(), kWebSockets);
    auto browser = webSocketAs(server, "browser");
    auto desk = server.connectAs("desk");

    // An empty frame is skipped, as on TCP.
    ASSERT_TRUE(browser->sendMessage(FrameClient::le32(0)));
    Json::Value ping("ping");
    ASSERT_TRUE(browser->sendFrame("echo", ping));
    auto reply = browser->readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ("echo", reply->cmd);
    EXPECT_EQ(ping, reply->msg);

    // Large frames: read into room kept for them, written in pieces.
    const std::string up(3 << 20, 'u');
    ASSERT_TRUE(browser->sendMessage(forwardTo("desk", "up", Json::Value(1), up)));
    auto atDesk = desk->readMessage();
    ASSERT_TRUE(atDesk);
    EXPECT_EQ("up", atDesk->cmd);
    EXPECT_EQ("browser", atDesk->src);
    EXPECT_TRUE(atDesk->binary == up);

    const std::string down(3 << 20, 'd');
    // The desk sends the same frame bytes over plain TCP, so the relay crosses transports in both
    // directions, with src set to the sender's id.
    ASSERT_TRUE(desk->sendRaw(forwardTo("browser", "down", Json::Value(2), down)));
    auto atBrowser = browser->readMessage();
    ASSERT_TRUE(atBrowser);
    EXPECT_EQ("down", atBrowser->cmd);
    EXPECT_EQ("desk", atBrowser->src);
    EXPECT_TRUE(atBrowser->binary == down);
    // Once both large frames have been handled, no room is counted for incomplete frames.
    EXPECT_EQ(0u, server.heldBytes());
}

TEST(WebSocket, AMessageThatIsNotOneWholeFrameEndsOnlyThatConnection) {
    TestServer server(SendLimits(), ReceiveLimits(), kWebSockets);
    auto good = webSocketAs(server, "good");
    const std::string frame = FrameClient::encodeCommand("echo", Json::Value("x"));
    struct Case {
        std::string bytes;
        std::string logged;
        bool text = false;
    };
    // Each case is one WebSocket message, the stdout text its rejection must log, and whether it
    // goes as a text message. substr(0, 6) stops inside the 8-byte header, and one byte after a
    // whole frame counts as a second frame.
    const std::vector<Case> cases = {
        {frame + frame, "a WebSocket message holds more than one frame"},
        {frame + "z", "a WebSocket message holds more than one frame"},
        {frame.substr(0, 6), "a WebSocket message holds part of a frame"},
        {frame.substr(0, frame.size() - 1), "a WebSocket message holds part of a frame"},
        {FrameClient::encode("{\"cmd\":"), "malformed frame from 127.0.0.1 id 'bad'"},
        {"{\"cmd\":\"echo\"}", "sent a text message; frames go in binary messages", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged + ": " + testing::PrintToString(c.bytes));
        // Every round registers the id "bad" again; the wait on deregistration at the end of each
        // round keeps rounds apart.
        auto bad = webSocketAs(server, "bad");
        // Capture starts before sending, so the log line written while the server closes the
        // connection is caught; it is read back, and capture ends, within the same round.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(c.text ? bad->sendText(c.bytes) : bad->sendMessage(c.bytes));
        EXPECT_TRUE(bad->waitClosed());
        EXPECT_TRUE(waitFor([&] { return !server.isRegistered("bad"); }));
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.logged), std::string::npos);
    }
    // Nothing of a bad message was handled.
    for (const auto& got : server.received()) {
        EXPECT_NE("bad", got.connId);
    }
    Json::Value ping("still here");
    ASSERT_TRUE(good->sendFrame("echo", ping));
    auto reply = good->readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ping, reply->msg);
}

TEST(WebSocket, UpgradeIsRefusedWhenTheOriginIsNotTheHost) {
    TestServer server(SendLimits(), ReceiveLimits(), kWebSockets);
    const std::string self = "127.0.0.1:" + std::to_string(server.webSocketPort());
    // Same host as the server, but a port one higher, so the Origin differs from the host only in
    // its port.
    const std::string otherPort = "127.0.0.1:" + std::to_string(server.webSocketPort() + 1);
    struct Case {
        std::string origin;
        int status;
    };
    const std::vector<Case> cases = {
        {"", 101},  // no Origin: not a browser
        {"http://" + self, 101},
        {"https://" + self, 101},
        {"http://" + otherPort, 403},
        {"http://127.0.0.1", 403},
        {"http://school.example", 403},
        {"null", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        testing::internal::CaptureStdout();
        WsClient peer(server.webSocketPort(), c.origin);
        EXPECT_EQ(c.status, peer.upgradeStatus());
        EXPECT_EQ(c.status == 101, peer.open());
        if (c.status == 403) {
            // Logged before the answer left.
            EXPECT_NE(testing::internal::GetCapturedStdout().find(
                          "websocket from 127.0.0.1 refused: origin '" + c.origin +
                          "' is not the host '" + self + "'"),
                      std::string::npos);
        } else {
            // Reads the capture anyway, so each round's capture is ended before the next begins.
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(peer.sendRegister("ok"));
            // A heartbeat after registering shows that an accepted upgrade carries frames.
            EXPECT_TRUE(peer.readFrame(15000));
        }
    }
}

TEST(WebSocket, ReceiveLimitsApplyAsOnTcp) {
    ReceiveLimits limits;
    limits.unregisteredSilence = std::chrono::milliseconds(300);
    limits.maxHeldBytes = 100000;
    TestServer server(SendLimits(), limits, kWebSockets);
    auto kept = webSocketAs(server, "kept");

    // Silent without an id: before the upgrade and after it.
    FrameClient raw(server.webSocketPort());
    WsClient upgraded(server.webSocketPort());
    ASSERT_TRUE(upgraded.open());
    EXPECT_TRUE(raw.waitClosed(15000));
    EXPECT_TRUE(upgraded.waitClosed(15000));

    // The start of a frame larger than all the room there is.
    auto greedy = webSocketAs(server, "greedy");
    // The header announces more than 200000 bytes, against a bound of 100000, so even its first
    // 1000 bytes make greedy the largest holder over the limit.
    const std::string big =
        FrameClient::encodeCommand("echo", Json::Value("big"), std::string(200000, 'b'));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(greedy->sendPiece(big.substr(0, 1000), false));
    EXPECT_TRUE(greedy->waitClosed());
    EXPECT_TRUE(waitFor([&] { return !server.isRegistered("greedy"); }));
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("holds the most room for incomplete frames"),
        std::string::npos);
    // Dropping greedy gives back the room its frame had taken.
    EXPECT_EQ(0u, server.heldBytes());

    Json::Value ping("kept");
    ASSERT_TRUE(kept->sendFrame("echo", ping));
    auto reply = kept->readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ping, reply->msg);
}

TEST(WebSocket, APeerThatStopsReadingIsDroppedAsOnTcp) {
    SendLimits limits;
    limits.stallTimeout = std::chrono::milliseconds(400);
    TestServer server(limits, ReceiveLimits(), kWebSockets);
    auto kept = webSocketAs(server, "kept");
    auto stuck = webSocketAs(server, "stuck");
    auto conn = server.findConnection("stuck");
    ASSERT_TRUE(conn);
    const std::string tail(1 << 20, 's');
    // One 1 MiB frame is built once and queued again on every poll.
    const FramePtr frame =
        buildFrame("fill", Json::Value(), kServerId, reinterpret_cast<const uint8_t*>(tail.data()),
                   static_cast<int32_t>(tail.size()));
    testing::internal::CaptureStdout();
    // Until the socket's buffers are full and the stall limit has passed.
    EXPECT_TRUE(waitFor(
        [&] {
            server.onLoop([&] { conn->send(frame); });
            return !server.isRegistered("stuck");
        },
        30000));
    // Releasing the test's pointer means the dropped connection is not kept alive here.
    conn.reset();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("drop connection 127.0.0.1 id 'stuck'"),
              std::string::npos);
    Json::Value ping("kept");
    ASSERT_TRUE(kept->sendFrame("echo", ping));
    auto reply = kept->readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ping, reply->msg);
}
