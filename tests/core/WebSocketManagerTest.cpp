// A manager on a WebSocket, as the browser console will be: the same
// log-in, rights, replies, pushes and heartbeats as on TCP.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/CoreHarness.h"
#include "tests/support/WsClient.h"

namespace {

// The next frame named cmd, heartbeats and others passed over.
std::optional<PeerFrame> takeFrame(WsClient& client, const std::string& cmd) {
    for (;;) {
        auto frame = client.readFrame(15000);
        if (!frame || frame->cmd == cmd) {
            return frame;
        }
    }
}

}  // namespace

TEST(WebSocketManager, LogsInAndIsAnsweredPushedToAndKeptAliveLikeATcpManager) {
    CoreHarness core(/*requireLogin=*/true);
    const uint16_t port = core.server().webSocketPort();
    ASSERT_NE(0, port);
    WsClient console(port, "http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(console.open());
    ASSERT_TRUE(console.sendRegister("console-1"));
    Json::Value login;
    login["userName"] = "admin";
    login["password"] = kAdminDigest;
    ASSERT_TRUE(console.sendFrame("manager-login", login));
    auto reply = takeFrame(console, "response-manager-login");
    ASSERT_TRUE(reply);
    EXPECT_EQ(0, reply->msg["err"].asInt());
    EXPECT_EQ("admin", reply->msg["role"].asString());
    EXPECT_TRUE(takeFrame(console, "heartbeat"));

    auto bell = core.endpoint("bell-1", "Hall bell");
    auto pushed = takeFrame(console, "notify-connected");
    ASSERT_TRUE(pushed);
    EXPECT_EQ("bell-1", pushed->msg["devId"].asString());

    // A management command that needs the log-in.
    ASSERT_TRUE(console.sendFrame("query-endpoints", Json::Value()));
    auto listed = takeFrame(console, "response-query-endpoints");
    ASSERT_TRUE(listed);
    ASSERT_EQ(1u, listed->msg["endpoints"].size());
    EXPECT_EQ("bell-1", listed->msg["endpoints"][0]["devId"].asString());
    EXPECT_TRUE(listed->msg["endpoints"][0]["online"].asBool());
}
