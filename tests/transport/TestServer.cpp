/*
 * Runs the TCP server as its own message handler, with the event loop on a thread started by the
 * constructor; finish, which the destructor also calls, stops and joins that thread once.
 * Callbacks on the loop thread record received messages, closed connection ids and failed accepts
 * under a mutex, so the test thread can copy them out at any time. onLoop hands work to the loop
 * and blocks until it has run. The free helpers drive FrameClient peers: messagesBeforeMarker
 * sends an echo marker and collects whatever arrives before its reply, and connectAs relies on
 * that to know registration was handled.
 */
#include "tests/transport/TestServer.h"

#include <chrono>
#include <future>
#include <stdexcept>

TestServer::TestServer(const SendLimits& limits, const ReceiveLimits& receive, bool webSockets)
    : TcpServer(0, *this) {
    // Limits are set before the loop thread starts, so run() applies them from the first
    // connection.
    setSendLimits(limits);
    setReceiveLimits(receive);
    if (webSockets) {
        listenWebSockets(0);
    }
    // runResult is written on the loop thread and read in finish only after join, so it needs no
    // lock.
    loop = std::thread([this] { runResult = run(); });
}

TestServer::~TestServer() {
    finish();
}

// A second call skips stop and join and returns the stored result, so a test may call finish
// before the destructor does.
bool TestServer::finish() {
    if (!finished) {
        stop();
        loop.join();
        finished = true;
    }
    return runResult;
}

void TestServer::onMessage(const std::shared_ptr<Connection>& conn, const std::string& connId,
                           const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                           int32_t length) {
    // "register" and "forward-data" return before the log push, so received() never lists them; a
    // missing "devId" reads as "".
    if (cmd == "register") {
        registerConnection(conn, msg["devId"].asString());
        return;
    }
    if (cmd == "forward-data") {
        forward(connId, msg, binary, length);
        return;
    }
    {
        // Logged before the command acts, so "throw" and "bad-field" messages are recorded even
        // though their handling throws.
        std::lock_guard lock(mutex);
        log.push_back(
            {connId, cmd, msg, std::string(reinterpret_cast<const char*>(binary), length)});
    }
    if (cmd == "echo") {
        sendToConn(conn, "echo", msg);
    } else if (cmd == "set-groups") {
        // The entry is created on the first "set-groups" and replaced as a whole; onClosed erases
        // it, so a later connection at the same address starts with no groups.
        auto& mine = groups[conn.get()];
        mine.clear();
        for (const Json::Value& g : msg["groups"]) {
            mine.push_back(g.asString());
        }
        sendToConn(conn, "echo", msg);
    } else if (cmd == "throw") {
        throw std::runtime_error("thrown on purpose");
    } else if (cmd == "bad-field") {
        static_cast<void>(msg["n"].asInt());
    } else if (cmd == "stop") {
        stop();
    }
}

// groups is erased outside the mutex, which guards only what the test thread reads; the id is ""
// for a connection that never registered.
void TestServer::onClosed(const std::shared_ptr<Connection>& conn) {
    groups.erase(conn.get());
    std::lock_guard lock(mutex);
    disconnected.push_back(conn->id);
}

bool TestServer::onAccept(const std::shared_ptr<Connection>& conn,
                          const boost::system::error_code& error) {
    if (error) {
        std::lock_guard lock(mutex);
        ++acceptFailures;
    }
    return TcpServer::onAccept(conn, error);
}

// The static empty vector lets a reference be returned for connections that never set groups.
const std::vector<std::string>& TestServer::groupsOf(const Connection& conn) const {
    static const std::vector<std::string> none;
    auto it = groups.find(&conn);
    return it == groups.end() ? none : it->second;
}

std::vector<TestServer::Received> TestServer::received() {
    std::lock_guard lock(mutex);
    return log;
}

std::vector<std::string> TestServer::disconnectedIds() {
    std::lock_guard lock(mutex);
    return disconnected;
}

int TestServer::failedAccepts() {
    std::lock_guard lock(mutex);
    return acceptFailures;
}

// Called from the loop thread itself, the posted task could not run before the wait, so the call
// would throw after 5 seconds.
void TestServer::onLoop(const std::function<void()>& fn) {
    std::promise<void> done;
    boost::asio::post(ioContext(), [&] {
        fn();
        done.set_value();
    });
    if (done.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        throw std::runtime_error("event loop did not run the task");
    }
}

std::unique_ptr<FrameClient> TestServer::connectAs(const std::string& id) {
    auto client = std::make_unique<FrameClient>(localPort());
    client->sendRegister(id);
    // Frames of one connection are handled in order: the echo means "register" is done.
    messagesBeforeMarker(*client);
    return client;
}

std::unique_ptr<FrameClient> TestServer::connectUnregistered() {
    auto client = std::make_unique<FrameClient>(localPort());
    messagesBeforeMarker(*client);
    return client;
}

// The predicate is checked again after each 5 ms sleep and before the deadline test, so it always
// gets one check after the deadline passes.
bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<FrameClient::Frame> messagesBeforeMarker(FrameClient& client) {
    Json::Value marker;
    marker["marker"] = true;
    client.sendFrame("echo", marker);
    std::vector<FrameClient::Frame> before;
    while (auto frame = client.readMessage()) {
        if (frame->cmd == "echo" && frame->msg == marker) {
            return before;
        }
        before.push_back(*frame);
    }
    // If the marker never comes back, a placeholder frame is appended, so checks expecting an
    // empty list fail visibly.
    before.push_back({"", "<marker never came>", Json::Value(), "", ""});
    return before;
}

std::vector<std::string> cmdsOf(const std::vector<FrameClient::Frame>& frames) {
    std::vector<std::string> cmds;
    for (const auto& f : frames) {
        cmds.push_back(f.cmd);
    }
    return cmds;
}
