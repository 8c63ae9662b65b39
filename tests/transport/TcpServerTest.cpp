// The server seen from raw peers on loopback: frame handling per
// connection, registration, heartbeats, containment and stopping.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/transport/TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(TcpServer, UnregisteredPeerIsHeardAndAnsweredButGetsNoBroadcasts) {
    TestServer server;
    FrameClient peer(server.localPort());
    Json::Value msg;
    msg["k"] = "v";
    ASSERT_TRUE(peer.sendFrame("echo", msg, "tail"));
    auto reply = peer.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ("echo", reply->cmd);
    EXPECT_EQ(msg, reply->msg);
    EXPECT_EQ(kServerId, reply->src);

    auto got = server.received();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("", got[0].connId);
    EXPECT_EQ("tail", got[0].binary);

    server.sendToAll("news", Json::Value(), nullptr, 0, kServerId);
    // Long enough for a heartbeat to have gone out to registered peers.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(messagesBeforeMarker(peer).empty());
    EXPECT_FALSE(peer.readFrame(50));
}

TEST(TcpServer, FramesAreDispatchedWholeInStreamOrderWhateverTheReads) {
    TestServer server;
    FrameClient peer(server.localPort());
    const std::string first = FrameClient::encode("{\"cmd\":\"one\",\"msg\":1}\n", "abc");
    // One frame in three pieces with pauses, so the server reads it in parts.
    peer.sendRaw(first.substr(0, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    peer.sendRaw(first.substr(3, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(server.received().empty());
    // The rest, then empty frames and two more frames, all in one write.
    peer.sendRaw(first.substr(13) + FrameClient::le32(0) +
                 FrameClient::encode("{\"cmd\":\"two\"}") + FrameClient::le32(0) +
                 FrameClient::encode("{\"msg\":{\"a\":[1]}}"));
    messagesBeforeMarker(peer);

    auto got = server.received();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ("one", got[0].cmd);
    EXPECT_EQ(Json::Value(1), got[0].msg);
    EXPECT_EQ("abc", got[0].binary);
    EXPECT_EQ("two", got[1].cmd);
    EXPECT_TRUE(got[1].msg.isNull());
    EXPECT_EQ("", got[2].cmd);  // no "cmd": empty name
    EXPECT_EQ(1, got[2].msg["a"][0].asInt());
    EXPECT_EQ("echo", got[3].cmd);
}

TEST(TcpServer, EveryWayOfSplittingAStreamGivesTheSameFrames) {
    TestServer server;
    const std::string stream = FrameClient::encode("{\"cmd\":\"one\",\"msg\":1}\n", "abc") +
                               FrameClient::le32(0) + FrameClient::encode("{\"cmd\":\"two\"}");
    for (size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE(split);
        FrameClient peer(server.localPort());
        peer.sendRaw(stream.substr(0, split));
        // Apart, so that the server reads the pieces one by one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer.sendRaw(stream.substr(split));
        messagesBeforeMarker(peer);
        auto got = server.received();
        ASSERT_LE(3u, got.size());
        EXPECT_EQ("one", got[got.size() - 3].cmd);
        EXPECT_EQ("abc", got[got.size() - 3].binary);
        EXPECT_EQ("two", got[got.size() - 2].cmd);
        EXPECT_EQ("echo", got[got.size() - 1].cmd);
    }
    // A bad header is found once its 8 bytes are in, however they came.
    const std::string tooLong = FrameClient::le32(0x1000000) + FrameClient::le32(4);
    for (size_t split = 1; split < tooLong.size(); ++split) {
        SCOPED_TRACE(split);
        FrameClient peer(server.localPort());
        peer.sendRaw(tooLong.substr(0, split));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        peer.sendRaw(tooLong.substr(split));
        EXPECT_TRUE(peer.waitClosed());
    }
}

TEST(TcpServer, ReceiveAreaFitsALargeFrameAndIsGivenBackOnceItIsHandled) {
    TestServer server;
    auto peer = server.connectAs("big");
    auto conn = server.findConnection("big");
    const std::string json = "{\"cmd\":\"echo\",\"msg\":\"big\"}\n";
    const std::string binary(kMaxFrameLength - 4 - json.size(), 'b');
    const std::string bytes = FrameClient::encode(json, binary);
    ASSERT_EQ(size_t{kMaxFrameLength} + 4, bytes.size());
    auto area = [&] {
        size_t size = 0;
        server.onLoop([&] { size = conn->receiveArea(); });
        return size;
    };

    ASSERT_TRUE(peer->sendRaw(bytes.substr(0, bytes.size() / 2)));
    // Room for exactly the whole frame, taken once its header is in.
    EXPECT_TRUE(waitFor([&] { return area() == bytes.size(); }));
    ASSERT_TRUE(peer->sendRaw(bytes.substr(bytes.size() / 2)));
    auto reply = peer->readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ("big", reply->msg.asString());
    EXPECT_EQ(0u, area());
    auto got = server.received();
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.back().binary == binary);
}

TEST(TcpServer, ManyFramesQueuedAtOnceLeaveWholeAndInOrder) {
    TestServer server;
    auto peer = server.connectAs("p");
    auto conn = server.findConnection("p");
    // More frames than one gathered write takes, some large enough to be
    // written in parts.
    server.onLoop([&] {
        for (int i = 0; i < 300; ++i) {
            Json::Value msg(i);
            const std::string tail(i % 50 == 0 ? 300000 : 10, static_cast<char>('a' + i % 26));
            conn->send(buildFrame("seq", msg, kServerId,
                                  reinterpret_cast<const uint8_t*>(tail.data()),
                                  static_cast<int32_t>(tail.size())));
        }
    });
    conn.reset();
    for (int i = 0; i < 300; ++i) {
        auto frame = peer->readMessage();
        ASSERT_TRUE(frame);
        ASSERT_EQ(i, frame->msg.asInt());
        EXPECT_EQ(std::string(i % 50 == 0 ? 300000 : 10, static_cast<char>('a' + i % 26)),
                  frame->binary);
    }
}

TEST(TcpServer, MalformedStreamEndsOnlyThatConnection) {
    TestServer server;
    auto good = server.connectAs("good");
    const std::vector<std::string> malformed = {
        FrameClient::le32(3) + FrameClient::le32(0),             // N below 4
        FrameClient::le32(0x1000000) + FrameClient::le32(4),     // N above the limit, no body sent
        FrameClient::le32(100) + FrameClient::le32(0x80000000),  // negative J
        FrameClient::le32(10) + FrameClient::le32(8) + "{}\n\n\n\n",  // J above N - 4
        FrameClient::encode(""),                                      // J = 0
        FrameClient::encode("{\"cmd\":"),                             // JSON that does not parse
        FrameClient::encode("[\"register\"]"),                        // array root
        FrameClient::encode("12"),                                    // number root
        FrameClient::encode("{\"cmd\":[\"forward-data\"]}"),          // cmd not text
    };
    for (const std::string& bytes : malformed) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        FrameClient bad(server.localPort());
        bad.sendRegister("bad");
        messagesBeforeMarker(bad);
        ASSERT_TRUE(server.isRegistered("bad"));
        bad.sendRaw(bytes);
        EXPECT_TRUE(bad.waitClosed());
        EXPECT_TRUE(waitFor([&] { return !server.isRegistered("bad"); }));
    }
    EXPECT_EQ(malformed.size(), server.disconnectedIds().size());
    EXPECT_TRUE(server.isRegistered("good"));
    Json::Value ping("still here");
    good->sendFrame("echo", ping);
    auto reply = good->readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ping, reply->msg);
}

TEST(TcpServer, ExceptionInAHandlerCostsOnlyThatMessage) {
    TestServer server;
    auto peer = server.connectAs("p");
    auto other = server.connectAs("q");
    peer->sendFrame("throw", Json::Value());
    Json::Value wrongType;
    wrongType["n"] = Json::Value(Json::arrayValue);
    peer->sendFrame("bad-field", wrongType);
    // A built-in given a "msg" of the wrong shape.
    peer->sendFrame("forward-data", Json::Value(Json::arrayValue));
    peer->sendFrame("register", "not an object");
    EXPECT_TRUE(messagesBeforeMarker(*peer).empty());
    EXPECT_TRUE(messagesBeforeMarker(*other).empty());
    EXPECT_TRUE(server.isRegistered("p"));
    EXPECT_TRUE(server.disconnectedIds().empty());
    EXPECT_TRUE(server.running());
}

TEST(TcpServer, HeartbeatsReachRegisteredPeersAboutOnceASecond) {
    TestServer server;
    auto peer = server.connectAs("hb");
    std::vector<Clock::time_point> arrivals;
    while (arrivals.size() < 4) {
        auto frame = peer->readFrame(10000);
        ASSERT_TRUE(frame);
        if (frame->cmd == "heartbeat") {
            EXPECT_EQ(kServerId, frame->src);
            EXPECT_TRUE(frame->msg.isNull());
            EXPECT_EQ(76u, frame->json.size());
            arrivals.push_back(Clock::now());
        }
    }
    // Sent over a second apart by the server's clock, so three gaps take over
    // three seconds; the slack is for the first arrival being read late. A
    // busy machine only makes them longer, and a missing one fails the read.
    EXPECT_GE(arrivals.back() - arrivals.front(), std::chrono::milliseconds(2500));
}

TEST(TcpServer, NewestRegistrationWinsAndTheOlderConnectionKeepsTalking) {
    TestServer server;
    auto first = server.connectAs("dup");
    auto older = server.findConnection("dup");
    auto second = server.connectAs("dup");
    EXPECT_NE(older, server.findConnection("dup"));
    older.reset();

    server.sendToAll("news", Json::Value(), nullptr, 0, kServerId);
    EXPECT_EQ(std::vector<std::string>{"news"}, cmdsOf(messagesBeforeMarker(*second)));
    // The replaced peer gets nothing more but is still heard, under its id.
    first->sendFrame("hello", Json::Value());
    EXPECT_TRUE(messagesBeforeMarker(*first).empty());
    auto got = server.received();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ("hello", got[got.size() - 2].cmd);
    EXPECT_EQ("dup", got[got.size() - 2].connId);

    // Registering again under its own id keeps a connection registered.
    auto current = server.findConnection("dup");
    second->sendRegister("dup");
    messagesBeforeMarker(*second);
    EXPECT_EQ(current, server.findConnection("dup"));
    current.reset();
}

TEST(TcpServer, EmptyIdIsNeverRegisteredAndRemovesNobody) {
    TestServer server;
    FrameClient member(server.localPort());
    Json::Value groups;
    groups["groups"].append("g1");
    member.sendFrame("set-groups", groups);
    messagesBeforeMarker(member);

    FrameClient blank(server.localPort());
    blank.sendFrame("register", Json::Value(Json::objectValue));  // no "devId"
    blank.sendRegister("");
    messagesBeforeMarker(blank);
    EXPECT_FALSE(server.isRegistered(""));
    EXPECT_EQ(nullptr, server.findConnection(""));

    // The unregistered group member is still listed: group delivery reaches it.
    Target target;
    target.policy = ToGroup;
    target.dst = {"g1"};
    server.onLoop([&] { server.sendToTarget(target, "to-g1", Json::Value(), nullptr, 0, "x"); });
    EXPECT_EQ(std::vector<std::string>{"to-g1"}, cmdsOf(messagesBeforeMarker(member)));
    server.sendToOne("", "to-nobody", Json::Value(), nullptr, 0, kServerId);
    server.sendToAll("to-all", Json::Value(), nullptr, 0, kServerId);
    EXPECT_TRUE(messagesBeforeMarker(blank).empty());
    EXPECT_TRUE(messagesBeforeMarker(member).empty());
}

TEST(TcpServer, StopEndsRunFromTheLoopThreadOrAnother) {
    {
        TestServer server;
        FrameClient peer(server.localPort());
        peer.sendFrame("stop", Json::Value());
        EXPECT_TRUE(waitFor([&] { return server.received().size() == 1; }));
        EXPECT_TRUE(server.finish());
    }
    {
        TestServer server;
        auto peer = server.connectAs("a");
        EXPECT_TRUE(server.finish());
        EXPECT_FALSE(server.isRegistered("a"));
    }
}
