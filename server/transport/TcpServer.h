#pragma once
// The message server: listens, keeps the registry of connections, delivers
// frames and sends heartbeats. What the frames mean is the handler's.
// The event loop runs on the thread that calls run(); the send, post and
// lookup operations may be called from any thread unless marked otherwise.

#include <json/json.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/MyMutex.h"
#include "protocol/Frame.h"
#include "protocol/Target.h"
#include "server/transport/ClientRegistry.h"
#include "server/transport/Connection.h"
#include "server/transport/ConnectionOwner.h"
#include "server/transport/HeldBytes.h"
#include "server/transport/MessageHandler.h"
#include "server/transport/ReceiveLimits.h"

class TcpServer : public ConnectionOwner {
public:
    // Listens on all IPv4 interfaces; port 0 picks a free port. Throws
    // boost::system::system_error named after the failed step ("open",
    // "set_option", "bind", "listen") when the socket cannot be set up.
    // The handler is only called once run() has started.
    TcpServer(uint16_t port, MessageHandler& handler);
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // Connections handed out by this server must be released before it is destroyed.
    virtual ~TcpServer();
    // Runs the event loop on the calling thread until stop(). False when an
    // error ended the loop.
    bool run();
    // Closes the listening socket, empties the registry and ends the loop.
    // From another thread it is posted to the loop.
    void stop();
    // Event-loop thread: removes the connection from the registry, then
    // tells the handler.
    void onDisconnect(const std::shared_ptr<Connection>& conn) override;
    // Event-loop thread: hands the frame to the handler.
    bool onCmd(const std::shared_ptr<Connection>& conn, const std::string& connId,
               const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
               int32_t length) override;
    // Event-loop thread: lists the new connection and starts reading it;
    // the next accept follows. True when the connection was listed.
    virtual bool onAccept(const std::shared_ptr<Connection>& conn,
                          const boost::system::error_code& error);
    // Before run(): also accepts WebSocket connections (WebSocketConnection)
    // on 127.0.0.1 only, where the companion web server forwards browsers;
    // port 0 picks a free port. Throws as the constructor does.
    void listenWebSockets(uint16_t port);

    // Event-loop thread: lists conn under id ("register"). A connection that
    // held the same id is dropped from the registry and logged; an empty id
    // unlists conn's old id and lists none.
    void registerConnection(const std::shared_ptr<Connection>& conn, const std::string& id);
    // Event-loop thread: relays a "forward-data" message from connId: its
    // "cmd" and "msg" with the binary tail, to its "dataFlow" target text or,
    // without one, to everyone. Throws when msg is not an object.
    void forward(const std::string& connId, const Json::Value& msg, const uint8_t* binary,
                 int32_t length);

    // Ready frames to the registered connections; except is the id skipped.
    void deliverToAll(const FramePtr& frame, const std::string& except);
    void deliverToOne(const std::string& id, const FramePtr& frame, const std::string& except);
    void deliverToEach(const std::vector<std::string>& ids, const FramePtr& frame,
                       const std::string& except);

    // Reply on one connection, registered or not, from the server id.
    void sendToConn(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                    const Json::Value& msg);
    void sendToAll(const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                   int32_t length, const std::string& src);
    void sendToOne(const std::string& id, const std::string& cmd, const Json::Value& msg,
                   const uint8_t* binary, int32_t length, const std::string& src);
    void sendToEach(const std::vector<std::string>& ids, const std::string& cmd,
                    const Json::Value& msg, const uint8_t* binary, int32_t length,
                    const std::string& src);
    // Event-loop thread only (a to-group target reads groups).
    void sendToTarget(const Target& target, const std::string& cmd, const Json::Value& msg,
                      const uint8_t* binary, int32_t length, const std::string& src);
    // Queues the message; the next tick delivers it with the server id skipped.
    void postToTarget(const Target& target, const std::string& cmd, const Json::Value& msg,
                      const uint8_t* binary, int32_t length);

    // An empty id is never registered.
    bool isRegistered(const std::string& id);
    std::shared_ptr<Connection> findConnection(const std::string& id);

    boost::asio::io_context& ioContext() { return io; }
    uint16_t localPort() const { return port; }
    // 0 until listenWebSockets().
    uint16_t webSocketPort() const { return wsPort; }
    // Set before run().
    void setSendLimits(const SendLimits& value) { limits = value; }
    const SendLimits& sendLimits() const override { return limits; }
    std::span<uint8_t> readArea() override { return {readBuffer.get(), kReadSize}; }
    // Event-loop thread: counts the area and, beyond the bound, drops the
    // connections that hold the most until the rest fit.
    void receiveAreaChanged(const std::shared_ptr<Connection>& conn) override;
    // Event-loop thread: room held for frames not yet whole, over all connections.
    size_t heldBytes() const { return held.total(); }
    // Set before run().
    void setReceiveLimits(const ReceiveLimits& value) { receive = value; }
    const ReceiveLimits& receiveLimits() const { return receive; }

private:
    struct SendJob {
        Target target;
        FramePtr frame;
    };
    // A listening socket and the pause before it accepts again.
    struct Listener {
        Listener(boost::asio::io_context& io, bool webSocket)
            : acceptor(io), retry(io), webSocket(webSocket) {}
        boost::asio::ip::tcp::acceptor acceptor;
        boost::asio::steady_timer retry;
        const bool webSocket;
    };
    using Conns = std::vector<std::shared_ptr<Connection>>;
    static constexpr size_t kReadSize = 65536;

    void startAccept(Listener& listener);
    void acceptNext(Listener& listener, const boost::system::error_code& error);
    void retryAccept(Listener& listener);
    void onTick(const boost::system::error_code& error);
    void deliverByPolicy(const Target& target, const FramePtr& frame, const std::string& except);
    // Event-loop thread only: groups are kept on that thread. To the members
    // of a to-group target's groups, registered or not.
    void deliverToGroups(const Target& target, const FramePtr& frame, const std::string& except);
    void closeSilentWithoutId();
    void closeListener();
    static void sendAll(const Conns& picked, const FramePtr& frame);

    // Declared first so that it outlives everything bound to it.
    boost::asio::io_context io;
    MessageHandler& handler;
    Listener tcpListener;
    Listener wsListener;
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::time_point nextTick;
    uint16_t port = 0;
    uint16_t wsPort = 0;
    SendLimits limits;
    ReceiveLimits receive;
    std::unique_ptr<uint8_t[]> readBuffer;
    HeldBytes held;
    FramePtr heartbeat;
    int64_t lastHeartbeat = 0;
    int64_t lastSilenceCheck = 0;

    MyMutex clientsMutex;
    ClientRegistry clients;
    MyMutex jobsMutex;
    std::deque<SendJob> jobs;
};
