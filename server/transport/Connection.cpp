#include "server/transport/Connection.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

#include "common/Logger.h"
#include "server/transport/ConnectionOwner.h"

namespace {
// The most frames one gathered write takes; the socket layer caps a write
// at this many pieces anyway.
constexpr size_t kMaxGather = 64;
// Bytes after which one connection's turn of reading ends, so that a peer
// that sends without pause cannot keep the others waiting.
constexpr size_t kTurnBytes = 65536;
}  // namespace

Connection::Connection(boost::asio::io_context& io, ConnectionOwner& owner)
    : io(io), owner(owner), sock(io), stallTimer(io) {}

void Connection::startRead() {
    lastReceived = Clock::now();
    beginReading();
}

void Connection::beginReading() {
    waitReadable();
}

// Reads wait for readiness and then go into the owner's one read area, so
// an idle connection holds no read buffer of its own.
void Connection::waitReadable() {
    sock.async_wait(boost::asio::socket_base::wait_read,
                    [self = shared_from_this()](const boost::system::error_code& error) {
                        if (error) {
                            self->reportDisconnect();
                            return;
                        }
                        self->readSome();
                    });
}

void Connection::readSome() {
    if (closed) {
        return;
    }
    const std::span<uint8_t> area = owner.readArea();
    size_t turn = 0;
    // Until the socket is empty: readiness is reported once per arrival.
    while (turn < kTurnBytes) {
        boost::system::error_code error;
        const size_t count = sock.read_some(boost::asio::buffer(area.data(), area.size()), error);
        if (error == boost::asio::error::would_block) {
            waitReadable();
            return;
        }
        if (error) {
            reportDisconnect();
            return;
        }
        lastReceived = Clock::now();
        if (!take(area.data(), count)) {
            return;
        }
        turn += count;
    }
    boost::asio::post(io, [self = shared_from_this()] { self->readSome(); });
}

// Every whole frame of a read is handed on, in stream order, before the
// next read; the start of the next frame is kept. False once closed.
bool Connection::take(const uint8_t* data, size_t count) {
    const size_t areaBefore = recvBuffer.capacity();
    size_t used = 0;
    while (used < count && !closed) {
        const int32_t n = recvBuffer.getLen() > 0 ? addToPending(data + used, count - used)
                                                  : cutFromRead(data + used, count - used);
        if (n < 0) {
            gLogger().warn("malformed frame from %s id '%s', connection closed", addr.c_str(),
                           id.c_str());
            closeSocket();
            reportDisconnect();
            return false;
        }
        if (n == 0) {
            keepPending(data + used, count - used);
            break;
        }
        used += static_cast<size_t>(n);
    }
    if (!closed && recvBuffer.capacity() != areaBefore) {
        owner.receiveAreaChanged(shared_from_this());
    }
    return !closed;
}

int32_t Connection::cutFromRead(const uint8_t* data, size_t count) {
    ParsedFrame frame;
    const int32_t used = cutFrame(data, count, frame);
    if (used > 0 && !frame.empty) {
        dispatch(frame);
    }
    return used;
}

// Takes only what the frame begun in recvBuffer still lacks and hands it on
// once whole. Returns the bytes taken, or -1 for a malformed frame.
int32_t Connection::addToPending(const uint8_t* data, size_t count) {
    const size_t taken = std::min(count, pendingLacks());
    recvBuffer.appendBuffer(data, taken);
    ParsedFrame frame;
    const int32_t used = cutFrame(recvBuffer.getBuffer(), recvBuffer.getLen(), frame);
    if (used < 0) {
        return -1;
    }
    if (used == 0) {
        if (recvBuffer.getLen() >= kFrameHeaderBytes) {
            recvBuffer.reserve(wholeFrameSize(recvBuffer.getBuffer()));
        }
        return static_cast<int32_t>(taken);
    }
    // The frame's bytes leave the connection with this call: a large receive
    // area is given back as soon as its frame is handled.
    const MyBuffer whole = std::exchange(recvBuffer, MyBuffer());
    if (!frame.empty) {
        dispatch(frame);
    }
    return static_cast<int32_t>(taken);
}

// What the pending frame lacks: the rest of its length field (which may be
// a whole empty frame), of its header, then of its body.
size_t Connection::pendingLacks() const {
    const size_t have = recvBuffer.getLen();
    if (have < kFrameLengthBytes) {
        return kFrameLengthBytes - have;
    }
    if (have < kFrameHeaderBytes) {
        return kFrameHeaderBytes - have;
    }
    return wholeFrameSize(recvBuffer.getBuffer()) - have;
}

void Connection::keepPending(const uint8_t* data, size_t count) {
    // The cutter has checked the header once it is in: room for the whole
    // frame is taken at once, and no more.
    if (count >= kFrameHeaderBytes) {
        recvBuffer.reserve(wholeFrameSize(data));
    }
    recvBuffer.appendBuffer(data, count);
}

// Safe while a frame is handled: its bytes have left recvBuffer by then.
void Connection::releasePending() {
    if (recvBuffer.capacity() == 0) {
        return;
    }
    recvBuffer = MyBuffer();
    owner.receiveAreaChanged(shared_from_this());
}

void Connection::dispatch(const ParsedFrame& frame) {
    // A copy: "register" changes id while the handler runs.
    const std::string connId = id;
    // One bad message costs only itself.
    try {
        owner.onCmd(shared_from_this(), connId, frame.cmd, frame.msg, frame.binary, frame.length);
    } catch (const std::exception& e) {
        gLogger().error("cmd err: %s: %s", frame.cmd.c_str(), e.what());
    } catch (...) {
        gLogger().error("cmd err: %s: unknown error", frame.cmd.c_str());
    }
}

void Connection::send(FramePtr frame) {
    if (!frame) {
        return;
    }
    // On the loop thread the frame is queued at once, which keeps the order
    // of everything that thread sends; other threads hand it over.
    if (io.get_executor().running_in_this_thread()) {
        doSend(std::move(frame));
        return;
    }
    boost::asio::post(io, [self = shared_from_this(), frame = std::move(frame)]() mutable {
        self->doSend(std::move(frame));
    });
}

void Connection::doSend(FramePtr frame) {
    if (closed) {
        return;
    }
    const size_t size = frame->getLen();
    if (queuedBytes + size > owner.sendLimits().maxQueuedBytes) {
        drop("send queue over its limit");
        return;
    }
    sendQueue.push_back(std::move(frame));
    queuedBytes += size;
    if (!writing) {
        // The write starts once the current handler is done, so that every
        // frame queued meanwhile (a tick's worth of jobs) leaves in one write.
        writing = true;
        lastProgress = Clock::now();
        boost::asio::post(io, [self = shared_from_this()] { self->startWrite(); });
    }
}

void Connection::startWrite() {
    if (closed) {
        writing = false;
        releaseQueue();
        return;
    }
    writing = true;
    writeSome();
    armStallTimer();
}

void Connection::writeSome() {
    writeBuffers.clear();
    size_t skip = frontWritten;
    for (const FramePtr& frame : sendQueue) {
        if (writeBuffers.size() == kMaxGather) {
            break;
        }
        writeBuffers.emplace_back(frame->getBuffer() + skip, frame->getLen() - skip);
        skip = 0;
    }
    sock.async_write_some(
        std::span<const boost::asio::const_buffer>(writeBuffers),
        [self = shared_from_this()](const boost::system::error_code& error, size_t count) {
            self->onWrite(error, count);
        });
}

void Connection::onWrite(const boost::system::error_code& error, size_t count) {
    writing = false;
    if (error && !closed) {
        closeSocket();
        reportDisconnect();
    }
    if (closed) {
        releaseQueue();
        return;
    }
    lastProgress = Clock::now();
    consumeWritten(count);
    if (!sendQueue.empty()) {
        startWrite();
    }
}

void Connection::releaseQueue() {
    sendQueue.clear();
    queuedBytes = 0;
    frontWritten = 0;
}

void Connection::consumeWritten(size_t count) {
    while (count > 0) {
        const size_t size = sendQueue.front()->getLen();
        const size_t left = size - frontWritten;
        if (count < left) {
            frontWritten += count;
            return;
        }
        count -= left;
        queuedBytes -= size;
        frontWritten = 0;
        sendQueue.pop_front();
    }
}

void Connection::armStallTimer() {
    // At most one wait per stall period, however many writes happen in it.
    if (stallTimerArmed) {
        return;
    }
    stallTimerArmed = true;
    stallTimer.expires_at(lastProgress + owner.sendLimits().stallTimeout);
    // Weak: a waiting timer must not keep the connection alive.
    stallTimer.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto self = weak.lock()) {
            self->onStallTimer(error);
        }
    });
}

void Connection::onStallTimer(const boost::system::error_code& error) {
    stallTimerArmed = false;
    if (error || closed || !writing) {
        return;
    }
    if (Clock::now() - lastProgress >= owner.sendLimits().stallTimeout) {
        drop("no write progress within its limit");
        return;
    }
    armStallTimer();
}

bool Connection::silentWithoutIdSince(Clock::time_point cutoff) const {
    return !hadId && !isGone() && lastReceived < cutoff;
}

void Connection::drop(const std::string& why) {
    gLogger().warn("drop connection %s id '%s': %s (%zu bytes queued)", addr.c_str(), id.c_str(),
                   why.c_str(), queuedBytes);
    closeSocket();
    // Reported from the loop, not from inside whatever delivery got us here.
    boost::asio::post(io, [self = shared_from_this()] { self->reportDisconnect(); });
}

void Connection::closeSocket() {
    closed = true;
    boost::system::error_code ignored;
    sock.close(ignored);
    releasePending();
}

void Connection::reportDisconnect() {
    if (disconnectReported) {
        return;
    }
    disconnectReported = true;
    releasePending();
    try {
        owner.onDisconnect(shared_from_this());
    } catch (const std::exception& e) {
        gLogger().error("disconnect err: %s: %s", addr.c_str(), e.what());
    }
}
