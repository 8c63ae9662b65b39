#pragma once
// A message server on a free port, run on a thread of its own; with
// webSockets, WebSockets are taken on another free loopback port.
// It records what reaches the application, registers on "register", relays
// "forward-data" and answers a few test commands:
//   "echo"        sends msg back on the same connection
//   "set-groups"  sets the connection's groups to msg["groups"]
//   "throw"       throws from the handler
//   "bad-field"   reads a field with the wrong type, which throws in the JSON library
//   "stop"        calls stop() on the loop thread

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/transport/TcpServer.h"
#include "tests/support/FrameClient.h"

class TestServer : public TcpServer, public MessageHandler {
public:
    struct Received {
        std::string connId;
        std::string cmd;
        Json::Value msg;
        std::string binary;
    };

    explicit TestServer(const SendLimits& limits = SendLimits(),
                        const ReceiveLimits& receive = ReceiveLimits(), bool webSockets = false);
    ~TestServer() override;

    // Stops the loop, waits for it and gives run()'s result.
    bool finish();
    bool running() const { return !finished; }

    void onMessage(const std::shared_ptr<Connection>& conn, const std::string& connId,
                   const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                   int32_t length) override;
    void onClosed(const std::shared_ptr<Connection>& conn) override;
    const std::vector<std::string>& groupsOf(const Connection& conn) const override;
    bool onAccept(const std::shared_ptr<Connection>& conn,
                  const boost::system::error_code& error) override;

    std::vector<Received> received();
    std::vector<std::string> disconnectedIds();
    int failedAccepts();

    // Runs fn on the loop thread and waits for it.
    void onLoop(const std::function<void()>& fn);
    // A client that has registered under id, once the server knows it.
    std::unique_ptr<FrameClient> connectAs(const std::string& id);
    // A client that has not registered, once its first message went through.
    std::unique_ptr<FrameClient> connectUnregistered();

private:
    std::thread loop;
    bool finished = false;
    bool runResult = false;
    std::mutex mutex;
    std::vector<Received> log;
    std::vector<std::string> disconnected;
    int acceptFailures = 0;
    // Loop thread only.
    std::map<const Connection*, std::vector<std::string>> groups;
};

// Polls pred until it holds or timeoutMs pass.
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 10000);

// The messages a client got before the echo of a marker it sends now:
// everything queued for it before this call, heartbeats left out.
std::vector<FrameClient::Frame> messagesBeforeMarker(FrameClient& client);

// The commands of a list of frames, in order.
std::vector<std::string> cmdsOf(const std::vector<FrameClient::Frame>& frames);
