#include "server/transport/WebSocketConnection.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <cstring>

#include "common/Logger.h"
#include "server/transport/ConnectionOwner.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {
// The upgrade request's bytes; the header parser stops at 8 KiB anyway.
constexpr size_t kUpgradeBytes = 16384;
// A frame leaves in pieces of this size, each one WebSocket frame of the
// message, so that a large frame to a slow reader still shows progress.
constexpr size_t kPieceBytes = 65536;

// The ordinary ways for a connection to end, which need no log line.
bool isOrdinaryEnd(const error_code& error) {
    return error == websocket::error::closed || error == boost::asio::error::eof ||
           error == boost::asio::error::connection_reset ||
           error == boost::asio::error::operation_aborted;
}

// No Origin: not a browser. Otherwise the page that opened the socket must
// come from the address the browser asked for, which the web server passes
// on as Host; another site's page cannot reach the server through a visitor.
bool originAllowed(const http::request<http::empty_body>& request, std::string& origin,
                   std::string& host) {
    const auto field = request.find(http::field::origin);
    if (field == request.end()) {
        return true;
    }
    origin = std::string(field->value());
    host = std::string(request[http::field::host]);
    const size_t scheme = origin.find("://");
    return scheme != std::string::npos && !host.empty() &&
           beast::iequals(beast::string_view(origin).substr(scheme + 3), host);
}
}  // namespace

WebSocketConnection::WebSocketConnection(boost::asio::io_context& io, ConnectionOwner& owner)
    : Connection(io, owner), ws(sock) {
    ws.binary(true);
    // One frame per piece written: the pieces are already cut to size.
    ws.auto_fragment(false);
    ws.read_message_max(size_t{kMaxFrameLength} + kFrameLengthBytes);
}

std::shared_ptr<WebSocketConnection> WebSocketConnection::self() {
    return std::static_pointer_cast<WebSocketConnection>(shared_from_this());
}

void WebSocketConnection::beginReading() {
    upgrade = std::make_unique<Upgrade>(kUpgradeBytes);
    http::async_read(sock, upgrade->buffer, upgrade->request,
                     [self = self()](const error_code& error, size_t) { self->onRequest(error); });
}

void WebSocketConnection::onRequest(const error_code& error) {
    if (error) {
        endWithError("upgrade request", error);
        return;
    }
    std::string origin, host;
    if (!originAllowed(upgrade->request, origin, host)) {
        refuse("origin '" + origin + "' is not the host '" + host + "'");
        return;
    }
    // A request that is no upgrade gets its answer from the stream itself.
    ws.async_accept(upgrade->request,
                    [self = self()](const error_code& e) { self->onAccepted(e); });
}

void WebSocketConnection::refuse(const std::string& why) {
    gLogger().warn("websocket from %s refused: %s", addr.c_str(), why.c_str());
    auto response = std::make_shared<http::response<http::string_body>>(http::status::forbidden,
                                                                        upgrade->request.version());
    response->set(http::field::content_type, "text/plain");
    response->body() = "Forbidden\n";
    response->keep_alive(false);
    response->prepare_payload();
    upgrade.reset();
    http::async_write(sock, *response, [self = self(), response](const error_code&, size_t) {
        self->closeSocket();
        self->reportDisconnect();
    });
}

void WebSocketConnection::onAccepted(const error_code& error) {
    upgrade.reset();
    if (error || closed) {
        endWithError("upgrade", error);
        return;
    }
    open = true;
    if (heldWrite) {
        heldWrite = false;
        writeSome();
    }
    readMessage();
}

// Asks for exactly what the frame begun lacks, so that a message never
// gives more than one frame's bytes without it being noticed.
void WebSocketConnection::readMessage() {
    if (closed) {
        return;
    }
    uint8_t* target = head + have;
    size_t want = (have < kFrameLengthBytes ? kFrameLengthBytes : kFrameHeaderBytes) - have;
    if (probing) {
        target = &probe;
        want = 1;
    } else if (bodySize > 0) {
        target = body.get() + have;
        want = bodySize - have;
    }
    ws.async_read_some(
        boost::asio::buffer(target, want),
        [self = self()](const error_code& error, size_t count) { self->onRead(error, count); });
}

void WebSocketConnection::onRead(const error_code& error, size_t count) {
    if (error) {
        endWithError("read", error);
        return;
    }
    if (closed) {
        return;
    }
    lastReceived = Clock::now();
    if (!ws.got_binary()) {
        drop("sent a text message; frames go in binary messages");
        return;
    }
    if (probing) {
        if (count > 0) {
            drop("a WebSocket message holds more than one frame");
        } else if (ws.is_message_done()) {
            probing = false;
            ParsedFrame frame;
            cutFrame(bodySize > 0 ? body.get() : head, have, frame);
            takeFrame(frame);
        } else {
            readMessage();
        }
        return;
    }
    have += count;
    ParsedFrame frame;
    const int32_t used = cutFrame(bodySize > 0 ? body.get() : head, have, frame);
    if (used < 0) {
        gLogger().warn("malformed frame from %s id '%s', connection closed", addr.c_str(),
                       id.c_str());
        closeSocket();
        reportDisconnect();
        return;
    }
    if (used == 0) {
        if (ws.is_message_done()) {
            drop("a WebSocket message holds part of a frame");
            return;
        }
        if (bodySize == 0 && have == kFrameHeaderBytes) {
            // The header has been checked: room for the whole frame at once.
            bodySize = wholeFrameSize(head);
            body = std::make_unique_for_overwrite<uint8_t[]>(bodySize);
            std::memcpy(body.get(), head, have);
            owner.receiveAreaChanged(shared_from_this());
        }
        readMessage();
        return;
    }
    if (!ws.is_message_done()) {
        probing = true;
        readMessage();
        return;
    }
    takeFrame(frame);
}

void WebSocketConnection::takeFrame(const ParsedFrame& frame) {
    // The frame's bytes leave the connection before it is handled, which
    // may close it; a large area is given back at once.
    const std::unique_ptr<uint8_t[]> whole = std::move(body);
    const bool held = bodySize > 0;
    bodySize = 0;
    have = 0;
    if (held) {
        owner.receiveAreaChanged(shared_from_this());
    }
    if (!frame.empty && !closed) {
        dispatch(frame);
    }
    readMessage();
}

void WebSocketConnection::writeSome() {
    if (!open) {
        // The upgrade's answer goes first; the frames wait for it.
        heldWrite = true;
        return;
    }
    const FramePtr& front = sendQueue.front();
    const size_t left = front->getLen() - frontWritten;
    const size_t piece = std::min(left, kPieceBytes);
    ws.async_write_some(
        piece == left, boost::asio::buffer(front->getBuffer() + frontWritten, piece),
        [self = self()](const error_code& error, size_t count) { self->onWrite(error, count); });
}

void WebSocketConnection::releasePending() {
    have = 0;
    probing = false;
    if (bodySize == 0) {
        return;
    }
    body.reset();
    bodySize = 0;
    owner.receiveAreaChanged(shared_from_this());
}

void WebSocketConnection::endWithError(const char* step, const error_code& error) {
    if (!closed && !isOrdinaryEnd(error)) {
        gLogger().warn("websocket %s from %s id '%s' failed: %s, connection closed", step,
                       addr.c_str(), id.c_str(), error.message().c_str());
    }
    closeSocket();
    reportDisconnect();
}
