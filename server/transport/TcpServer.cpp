/*
 * Runs the message server on one io_context. The TCP listener on any address, and the loopback
 * WebSocket listener once listenWebSockets() is called, accept connections that are set up, listed
 * in the registry under clientsMutex and read from; their frames and ends go to the
 * MessageHandler. Sending picks recipients under the lock and writes through Connection::send
 * after releasing it. Jobs posted from other threads wait in a locked queue that the fixed-rate
 * tick hands out, along with a heartbeat to every connection with an id and a check that drops
 * silent unregistered peers.
 */
#include "server/transport/TcpServer.h"

#include <exception>
#include <mutex>

#include "common/Logger.h"
#include "common/Platform.h"
#include "protocol/Commands.h"
#include "server/transport/WebSocketConnection.h"

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// The tick runs every 10 ms after a first wait of 20 ms. kHeartbeatMs is compared against
// differences of gettime2() in onTick.
constexpr std::chrono::milliseconds kTickPeriod{10};
constexpr std::chrono::milliseconds kFirstTick{20};
constexpr int64_t kHeartbeatMs = 1000;
// How often connections without an id are checked for silence.
constexpr int64_t kSilenceCheckMs = 1000;
// Pause before accepting again when the process is out of descriptors or
// memory: the pending connection stays queued, so retrying at once would spin.
constexpr std::chrono::milliseconds kAcceptRetry{100};

// Turns an error code into an exception that names the step, so listenOn fails at the first call
// that goes wrong.
void check(const error_code& error, const char* step) {
    if (error) {
        throw boost::system::system_error(error, step);
    }
}

// Opens IPv4 only, so the endpoint must be IPv4. reuse_address lets a restarted server bind a port
// still held in TIME_WAIT.
void listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    error_code error;
    acceptor.open(tcp::v4(), error);
    check(error, "open");
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    check(error, "set_option");
    acceptor.bind(endpoint, error);
    check(error, "bind");
    acceptor.listen(asio::socket_base::max_listen_connections, error);
    check(error, "listen");
}

// Compared through errc, so the check holds whichever error category the platform reports.
bool isResourceShortage(const error_code& error) {
    using boost::system::errc::errc_t;
    return error == errc_t::too_many_files_open || error == errc_t::too_many_files_open_in_system ||
           error == errc_t::no_buffer_space || error == errc_t::not_enough_memory;
}

}  // namespace

TcpServer::TcpServer(uint16_t listenPort, MessageHandler& messageHandler)
    : handler(messageHandler),
      tcpListener(io, false),
      wsListener(io, true),
      timer(io),
      readBuffer(std::make_unique_for_overwrite<uint8_t[]>(kReadSize)) {
    // Binding here means a port that cannot be used throws from the constructor.
    listenOn(tcpListener.acceptor, tcp::endpoint(asio::ip::address_v4::any(), listenPort));
    // With port 0 the system picks a port; port records the number actually bound.
    port = tcpListener.acceptor.local_endpoint().port();
    // The same bytes go to every peer every second: build them once.
    heartbeat = buildFrame(wire::kHeartbeat, Json::Value(), kServerId, nullptr, 0);
}

// Loopback only: WebSocket peers must connect from this host. Call it before run(), which starts
// accepting on this acceptor only if it is already open.
void TcpServer::listenWebSockets(uint16_t listenPort) {
    listenOn(wsListener.acceptor, tcp::endpoint(asio::ip::address_v4::loopback(), listenPort));
    wsPort = wsListener.acceptor.local_endpoint().port();
}

// Listeners close first, so no new connection is listed while clear() unlists the connections and
// drops the registry's references.
TcpServer::~TcpServer() {
    closeListener();
    std::lock_guard lock(clientsMutex);
    clients.clear();
}

// Blocks in io.run() until stop() is called or the loop runs out of work. An exception escaping a
// handler ends the loop, and run() returns false.
bool TcpServer::run() {
    gLogger().log(">>>>>>run>>>>>>");
    try {
        startAccept(tcpListener);
        if (wsListener.acceptor.is_open()) {
            startAccept(wsListener);
        }
        // The first tick is an absolute time point; onTick advances nextTick from it.
        nextTick = std::chrono::steady_clock::now() + kFirstTick;
        timer.expires_at(nextTick);
        timer.async_wait([this](const error_code& error) { onTick(error); });
        io.run();
    } catch (const std::exception& e) {
        gLogger().error("run err: %s", e.what());
        return false;
    }
    gLogger().log("<<<<<<run<<<<<<<");
    return true;
}

// Any thread may call this. Off the loop it posts itself, so the listeners are closed and
// io.stop() runs on the loop thread.
void TcpServer::stop() {
    if (!io.get_executor().running_in_this_thread()) {
        asio::post(io, [this] { stop(); });
        return;
    }
    closeListener();
    {
        std::lock_guard lock(clientsMutex);
        clients.clear();
    }
    // Clearing the registry calls no onClosed, and io.stop() ends run() without running the
    // handlers still pending.
    io.stop();
}

// Can run twice, from stop() and from the destructor: closed acceptors are skipped. A pending
// retry timer is cancelled either way, so its callback sees an error and starts no accept.
void TcpServer::closeListener() {
    for (Listener* listener : {&tcpListener, &wsListener}) {
        error_code error;
        listener->retry.cancel();
        if (!listener->acceptor.is_open()) {
            continue;
        }
        listener->acceptor.close(error);
        if (error) {
            gLogger().error("close: %s", error.message().c_str());
        }
    }
}

// Each accept gets a fresh connection of the listener's kind. The lambda keeps that connection
// alive until the accept completes, and refers to the listener, which is a member of the server.
void TcpServer::startAccept(Listener& listener) {
    std::shared_ptr<Connection> conn;
    if (listener.webSocket) {
        conn = std::make_shared<WebSocketConnection>(io, *this);
    } else {
        conn = std::make_shared<Connection>(io, *this);
    }
    listener.acceptor.async_accept(conn->socket(),
                                   [this, conn, &listener](const error_code& error) {
                                       // Through the virtual table, so an override sees every
                                       // accept.
                                       onAccept(conn, error);
                                       // Another accept starts after every outcome except a
                                       // cancelled one or a closed acceptor, so a single failed
                                       // accept does not stop the server from accepting.
                                       acceptNext(listener, error);
                                   });
}

void TcpServer::acceptNext(Listener& listener, const error_code& error) {
    if (error == asio::error::operation_aborted || !listener.acceptor.is_open()) {
        return;
    }
    if (isResourceShortage(error)) {
        retryAccept(listener);
    } else {
        startAccept(listener);
    }
}

// Waits kAcceptRetry, then accepts again; a cancel from closeListener ends the wait with an error,
// and no accept follows.
void TcpServer::retryAccept(Listener& listener) {
    listener.retry.expires_after(kAcceptRetry);
    listener.retry.async_wait([this, &listener](const error_code& error) {
        if (!error) {
            startAccept(listener);
        }
    });
}

// Returns whether conn was listed and started reading. When it was not, nothing else holds it, and
// it is released once the accept handler's copies go.
bool TcpServer::onAccept(const std::shared_ptr<Connection>& conn, const error_code& error) {
    // Both listeners close together, when the server stops.
    if (error == asio::error::operation_aborted || !tcpListener.acceptor.is_open()) {
        return false;
    }
    if (error) {
        gLogger().error("accept err: %s", error.message().c_str());
        return false;
    }
    bool listed = false;
    // A peer gone before it could be set up costs only its own connection.
    error_code setupError;
    // Each setup step runs only if the one before it succeeded, so the first failure skips the
    // rest and is the one logged.
    const tcp::endpoint peer = conn->socket().remote_endpoint(setupError);
    if (!setupError) {
        conn->socket().set_option(tcp::no_delay(true), setupError);
    }
    if (!setupError) {
        // Reads are tried on readiness and must never block the loop.
        conn->socket().non_blocking(true, setupError);
    }
    if (setupError) {
        gLogger().error("accept err: %s", setupError.message().c_str());
    } else {
        // to_v4 matches the IPv4-only acceptors.
        conn->addr = peer.address().to_v4().to_string();
        conn->port = peer.port();
        {
            // The connection is listed before startRead, so any frame or disconnect it reports
            // later finds it in the registry.
            std::lock_guard lock(clientsMutex);
            clients.add(conn);
        }
        conn->startRead();
        listed = true;
    }
    return listed;
}

// The connection is unlisted, and the lock released, before onClosed, so the handler may call back
// into the server. remove() does nothing when a replacement or clear() has already unlisted conn.
void TcpServer::onDisconnect(const std::shared_ptr<Connection>& conn) {
    {
        std::lock_guard lock(clientsMutex);
        clients.remove(conn.get());
    }
    handler.onClosed(conn);
}

// Always returns true; Connection::dispatch ignores the result.
bool TcpServer::onCmd(const std::shared_ptr<Connection>& conn, const std::string& connId,
                      const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                      int32_t length) {
    handler.onMessage(conn, connId, cmd, msg, binary, length);
    return true;
}

// With no dataFlow member the inner command goes to every connection with an id except connId;
// otherwise the dataFlow string is parsed into a target. Either way the frame names connId as its
// source.
void TcpServer::forward(const std::string& connId, const Json::Value& msg, const uint8_t* binary,
                        int32_t length) {
    // A "msg" that is not an object throws here; the connection contains it.
    const std::string innerCmd = msg["cmd"].asString();
    const Json::Value& innerMsg = msg["msg"];
    if (!msg.isMember("dataFlow")) {
        sendToAll(innerCmd, innerMsg, binary, length, connId);
        return;
    }
    Target target;
    parseTarget(msg["dataFlow"].asString(), target);
    sendToTarget(target, innerCmd, innerMsg, binary, length, connId);
}

// An empty id takes conn out of the index. A non-empty id already held by another listed
// connection moves to conn, and the old holder is unlisted here but not closed.
void TcpServer::registerConnection(const std::shared_ptr<Connection>& conn, const std::string& id) {
    std::shared_ptr<Connection> replaced;
    {
        std::lock_guard lock(clientsMutex);
        replaced = clients.assignId(conn, id);
    }
    if (replaced) {
        gLogger().log("register %s: replaces the connection from %s", id.c_str(),
                      replaced->addr.c_str());
    }
}

void TcpServer::sendAll(const Conns& picked, const FramePtr& frame) {
    for (const auto& conn : picked) {
        conn->send(frame);
    }
}

// Recipients are picked under the lock and sent to after it is released,
// so no socket work ever happens while the registry is locked.
void TcpServer::deliverToAll(const FramePtr& frame, const std::string& except) {
    if (!frame) {
        return;
    }
    Conns picked;
    {
        std::lock_guard lock(clientsMutex);
        picked.reserve(clients.all().size());
        for (const auto& conn : clients.all()) {
            // Connections without an id are never broadcast to. An empty except excludes nobody,
            // since every picked id is non-empty.
            if (!conn->id.empty() && conn->id != except) {
                picked.push_back(conn);
            }
        }
    }
    sendAll(picked, frame);
}

void TcpServer::deliverToOne(const std::string& id, const FramePtr& frame,
                             const std::string& except) {
    // A connection holding except is passed over, so that id reaches no one.
    if (!frame || id.empty() || id == except) {
        return;
    }
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(clientsMutex);
        // find() returns a reference into the registry; copying it into conn under the lock keeps
        // the connection alive after the lock is released.
        conn = clients.find(id);
    }
    if (conn) {
        conn->send(frame);
    }
}

void TcpServer::deliverToGroups(const Target& target, const FramePtr& frame,
                                const std::string& except) {
    // An empty dst reaches no one, even under ToGroup.
    if (!frame || target.dst.empty()) {
        return;
    }
    Conns picked;
    {
        std::lock_guard lock(clientsMutex);
        for (const auto& conn : clients.all()) {
            // Unlike deliverToAll there is no id check here: whether a connection without an id
            // matches is left to Target::matches.
            if (conn->id != except && target.matches(conn->id, handler.groupsOf(*conn))) {
                picked.push_back(conn);
            }
        }
    }
    sendAll(picked, frame);
}

void TcpServer::deliverToEach(const std::vector<std::string>& ids, const FramePtr& frame,
                              const std::string& except) {
    // Each id takes the lock separately, so an id that appears twice in ids gets the frame twice.
    for (const std::string& id : ids) {
        deliverToOne(id, frame, except);
    }
}

void TcpServer::deliverByPolicy(const Target& target, const FramePtr& frame,
                                const std::string& except) {
    switch (target.policy) {
        case ToAll:
            deliverToAll(frame, except);
            break;
        case ToGroup:
            deliverToGroups(target, frame, except);
            break;
        case ToTarget:
            deliverToEach(target.dst, frame, except);
            break;
        default:
            // An unknown policy reaches no one.
            break;
    }
}

// Frames sent here name the server as their source and carry no binary part.
void TcpServer::sendToConn(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                           const Json::Value& msg) {
    if (conn) {
        conn->send(buildFrame(cmd, msg, kServerId, nullptr, 0));
    }
}

// The source id is also the one excluded, so a sender never gets its own message back.
void TcpServer::sendToAll(const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                          int32_t length, const std::string& src) {
    deliverToAll(buildFrame(cmd, msg, src, binary, length), src);
}

void TcpServer::sendToOne(const std::string& id, const std::string& cmd, const Json::Value& msg,
                          const uint8_t* binary, int32_t length, const std::string& src) {
    deliverToOne(id, buildFrame(cmd, msg, src, binary, length), src);
}

void TcpServer::sendToEach(const std::vector<std::string>& ids, const std::string& cmd,
                           const Json::Value& msg, const uint8_t* binary, int32_t length,
                           const std::string& src) {
    deliverToEach(ids, buildFrame(cmd, msg, src, binary, length), src);
}

void TcpServer::sendToTarget(const Target& target, const std::string& cmd, const Json::Value& msg,
                             const uint8_t* binary, int32_t length, const std::string& src) {
    deliverByPolicy(target, buildFrame(cmd, msg, src, binary, length), src);
}

// Any thread may call this. Only jobsMutex is taken, and delivery waits for the next tick.
void TcpServer::postToTarget(const Target& target, const std::string& cmd, const Json::Value& msg,
                             const uint8_t* binary, int32_t length) {
    // Encoded here, on the poster's thread, so the tick only hands it out.
    FramePtr frame = buildFrame(cmd, msg, target.src, binary, length);
    if (!frame) {
        return;
    }
    std::lock_guard lock(jobsMutex);
    jobs.push_back(SendJob{target, std::move(frame)});
}

// Runs on the loop thread. A cancelled or failed wait ends the chain of ticks for good, since no
// new wait is armed.
void TcpServer::onTick(const error_code& error) {
    if (error) {
        return;
    }
    // The queue is swapped out under jobsMutex, so posters are not held up during delivery, and
    // jobs posted meanwhile wait for the next tick.
    std::deque<SendJob> ready;
    {
        std::lock_guard lock(jobsMutex);
        ready.swap(jobs);
    }
    // Posting order; the server id is skipped whatever the job's src.
    for (const SendJob& job : ready) {
        deliverByPolicy(job.target, job.frame, kServerId);
    }
    const int64_t now = gettime2();
    // The test is strictly greater than kHeartbeatMs, so with ticks landing on multiples of 10 ms
    // the gap is 1010 ms, not 1000. The silence check uses >= instead.
    if (now - lastHeartbeat > kHeartbeatMs) {
        deliverToAll(heartbeat, kServerId);
        lastHeartbeat = now;
    }
    if (now - lastSilenceCheck >= kSilenceCheckMs) {
        closeSilentWithoutId();
        lastSilenceCheck = now;
    }
    // Fixed rate: a late tick is followed by catch-up ticks, not by drift.
    nextTick += kTickPeriod;
    timer.expires_at(nextTick);
    timer.async_wait([this](const error_code& e) { onTick(e); });
}

// Called when a connection's held room changes. It records the new size and, while the total
// exceeds maxHeldBytes, drops the largest holder. For example, with a limit of 100 and holders of
// 60 and 30, a third growing to 50 makes 140; the holder of 60 is dropped, leaving 80.
void TcpServer::receiveAreaChanged(const std::shared_ptr<Connection>& conn) {
    const size_t before = held.total();
    held.set(conn, conn->receiveArea());
    // Only growth can cross the bound; the drops below shrink it again.
    if (held.total() <= before) {
        return;
    }
    while (held.total() > receive.maxHeldBytes) {
        const std::shared_ptr<Connection> largest = held.largest();
        // Null only when no live connection holds anything, which ends the loop.
        if (!largest) {
            return;
        }
        // Read before drop(), which releases the area.
        const size_t area = largest->receiveArea();
        // Through Connection::releasePending, drop() reports the freed area back here; that nested
        // call shrinks the total and returns at the growth check.
        largest->drop("holds the most room for incomplete frames, " + std::to_string(area) +
                      " of " + std::to_string(held.total()) + " bytes in all, above the limit of " +
                      std::to_string(receive.maxHeldBytes));
        // A dropped connection lets go of its area; never count it twice.
        held.set(largest, 0);
    }
}

// A peer that connects and never says who it is holds a descriptor for
// nothing; enough of them would lock everyone else out.
void TcpServer::closeSilentWithoutId() {
    // steady_clock is the clock that silentWithoutIdSince compares lastReceived against.
    const auto cutoff = std::chrono::steady_clock::now() - receive.unregisteredSilence;
    Conns silent;
    {
        std::lock_guard lock(clientsMutex);
        for (const auto& conn : clients.all()) {
            if (conn->silentWithoutIdSince(cutoff)) {
                silent.push_back(conn);
            }
        }
    }
    const std::string why = "never registered and silent for " +
                            std::to_string(receive.unregisteredSilence.count()) + " ms";
    // Drops happen after the lock is released. Each drop posts its disconnect report, so the
    // connection leaves the registry on a later turn of the loop.
    for (const auto& conn : silent) {
        conn->drop(why);
    }
}

// Any thread may call this; the lock guards only the lookup.
bool TcpServer::isRegistered(const std::string& id) {
    std::lock_guard lock(clientsMutex);
    return clients.find(id) != nullptr;
}

// Returns a copy of the pointer, so the caller can keep the connection past the lock, though it
// may be closed or unlisted by the time it is used.
std::shared_ptr<Connection> TcpServer::findConnection(const std::string& id) {
    std::lock_guard lock(clientsMutex);
    return clients.find(id);
}
