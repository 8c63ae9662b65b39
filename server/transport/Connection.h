#pragma once
// One accepted connection: the frame logic (cutting, handing on, the send
// queue and its limits) over a byte stream. Everything runs on the server's
// event-loop thread except send(), which any thread may call. How bytes come
// and go is the protected seam below: plain TCP here, WebSocket messages in
// WebSocketConnection.

#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/MyBuffer.h"
#include "protocol/Frame.h"

class ConnectionOwner;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Clock = std::chrono::steady_clock;

    Connection(boost::asio::io_context& io, ConnectionOwner& owner);
    virtual ~Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::string addr;   // peer's IPv4 address, dotted decimal
    uint16_t port = 0;  // peer's port

    // "ip:port", as log lines name the peer.
    std::string peerAddress() const { return addr + ":" + std::to_string(port); }
    std::string id;  // set by "register"; changed under the registry lock

    boost::asio::ip::tcp::socket& socket() { return sock; }

    // Event-loop thread, once, on a non-blocking socket: reads whenever the
    // peer has sent something.
    void startRead();
    // Event-loop thread: true once the connection is closed or its end was
    // reported; replies for it go nowhere.
    bool isGone() const { return closed || disconnectReported; }
    // Any thread: hands the frame to the event loop, which queues and writes
    // it. A null frame is ignored.
    void send(FramePtr frame);
    // Event-loop thread: closes the connection with a log line that says
    // why; its end is reported from the loop.
    void drop(const std::string& why);
    // Event-loop thread, under the registry lock: has never registered an id
    // and sent nothing since before cutoff.
    bool silentWithoutIdSince(Clock::time_point cutoff) const;
    // Event-loop thread: the room kept for a frame not yet whole; none
    // between frames.
    virtual size_t receiveArea() const { return recvBuffer.capacity(); }

protected:
    // The seam. Starts reading; startRead() has set the clock of silence.
    virtual void beginReading();
    // Writes from the front of sendQueue, frontWritten bytes into its first
    // frame, and ends in onWrite() with the bytes written.
    virtual void writeSome();
    // Gives back the room kept for a frame not yet whole and reports it.
    virtual void releasePending();

    void dispatch(const ParsedFrame& frame);
    void startWrite();
    void onWrite(const boost::system::error_code& error, size_t count);
    void closeSocket();
    void reportDisconnect();

    boost::asio::io_context& io;
    ConnectionOwner& owner;
    boost::asio::ip::tcp::socket sock;
    Clock::time_point lastReceived;
    std::deque<FramePtr> sendQueue;
    size_t frontWritten = 0;  // bytes of the front frame already written
    bool closed = false;      // closed by this side; later frames are dropped

private:
    friend class ClientRegistry;

    void waitReadable();
    void readSome();
    bool take(const uint8_t* data, size_t count);
    int32_t cutFromRead(const uint8_t* data, size_t count);
    int32_t addToPending(const uint8_t* data, size_t count);
    size_t pendingLacks() const;
    void keepPending(const uint8_t* data, size_t count);
    void doSend(FramePtr frame);
    void consumeWritten(size_t count);
    void releaseQueue();
    void armStallTimer();
    void onStallTimer(const boost::system::error_code& error);

    // At most one frame that is not whole yet, with room for all of it once
    // its header is in; whole frames are cut straight from the read area.
    MyBuffer recvBuffer;

    size_t queuedBytes = 0;
    std::vector<boost::asio::const_buffer> writeBuffers;
    bool writing = false;  // a write is due or in flight
    bool disconnectReported = false;
    Clock::time_point lastProgress;
    boost::asio::steady_timer stallTimer;
    bool stallTimerArmed = false;

    // Registry bookkeeping, guarded by the server's registry lock.
    uint64_t seq = 0;
    bool listed = false;
    bool hadId = false;  // has registered a non-empty id at some time
};
