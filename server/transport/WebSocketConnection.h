#pragma once
// A connection that carries frames in WebSocket messages, for browsers
// behind the companion web server. The upgrade request is read first: one
// whose Origin names another host than its Host header is refused with 403.
// Then every binary message holds exactly one whole frame, read straight
// into the room kept for it; a message that holds part of a frame, or more
// than one, ends the connection. Each queued frame leaves as one binary
// message, in pieces so that the stall limit sees progress.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "server/transport/Connection.h"

class WebSocketConnection : public Connection {
public:
    WebSocketConnection(boost::asio::io_context& io, ConnectionOwner& owner);

    size_t receiveArea() const override { return bodySize; }

protected:
    void beginReading() override;
    void writeSome() override;
    void releasePending() override;

private:
    // The upgrade request, kept only until the upgrade is answered.
    struct Upgrade {
        explicit Upgrade(size_t limit) : buffer(limit) {}
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::empty_body> request;
    };

    std::shared_ptr<WebSocketConnection> self();
    void onRequest(const boost::system::error_code& error);
    void refuse(const std::string& why);
    void onAccepted(const boost::system::error_code& error);
    void readMessage();
    void onRead(const boost::system::error_code& error, size_t count);
    void takeFrame(const ParsedFrame& frame);
    void endWithError(const char* step, const boost::system::error_code& error);

    std::unique_ptr<Upgrade> upgrade;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> ws;
    bool open = false;       // the upgrade is done: messages may be written
    bool heldWrite = false;  // frames came before the upgrade was done

    // The frame of the message being read: its first 8 bytes in head, then,
    // when it is longer, all of it in body. Whole but for the message's end,
    // one byte more is asked for, which must not come.
    uint8_t head[8] = {};
    std::unique_ptr<uint8_t[]> body;
    size_t bodySize = 0;
    size_t have = 0;
    bool probing = false;
    uint8_t probe = 0;
};
