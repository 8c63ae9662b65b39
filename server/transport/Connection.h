#pragma once
// One accepted connection. Everything runs on the server's event-loop
// thread except send(), which any thread may call.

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
    static constexpr size_t kReadSize = 16384;

    Connection(boost::asio::io_context& io, ConnectionOwner& owner);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::string addr;  // peer's IPv4 address, dotted decimal
    std::string id;    // set by "register"; changed under the registry lock

    boost::asio::ip::tcp::socket& socket() { return sock; }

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

private:
    friend class ClientRegistry;

    void readMore();
    void onRead(const boost::system::error_code& error, size_t count);
    int32_t parseFrame();
    void dispatch(const ParsedFrame& frame);
    void doSend(FramePtr frame);
    void startWrite();
    void onWrite(const boost::system::error_code& error, size_t count);
    void consumeWritten(size_t count);
    void releaseQueue();
    void armStallTimer();
    void onStallTimer(const boost::system::error_code& error);
    void closeSocket();
    void reportDisconnect();

    boost::asio::io_context& io;
    ConnectionOwner& owner;
    boost::asio::ip::tcp::socket sock;
    std::unique_ptr<uint8_t[]> readBuffer;
    MyBuffer recvBuffer;
    Clock::time_point lastReceived;

    std::deque<FramePtr> sendQueue;
    size_t queuedBytes = 0;
    size_t frontWritten = 0;  // bytes of the front frame already written
    std::vector<boost::asio::const_buffer> writeBuffers;
    bool writing = false;  // a write is due or in flight
    bool closed = false;   // closed by this side; later frames are dropped
    bool disconnectReported = false;
    Clock::time_point lastProgress;
    boost::asio::steady_timer stallTimer;
    bool stallTimerArmed = false;

    // Registry bookkeeping, guarded by the server's registry lock.
    uint64_t seq = 0;
    bool listed = false;
    bool hadId = false;  // has registered a non-empty id at some time
};
