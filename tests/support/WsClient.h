#pragma once
// A loopback WebSocket peer for tests: upgrades a connection to the server
// (directly or through the web server), sends frames as binary messages and
// reads one frame per message, each step with a deadline. Used by one thread.

#include <json/json.h>

#include <boost/asio.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/FrameClient.h"

class WsClient {
public:
    // Connects to 127.0.0.1:port and asks for a WebSocket at path, with Host
    // "127.0.0.1:<port>" and, when origin is not empty, that Origin header.
    explicit WsClient(uint16_t port, const std::string& origin = std::string(),
                      const std::string& path = "/");

    bool open() const { return opened; }
    // The HTTP status the upgrade got: 101 when it was accepted, 0 when no
    // answer came.
    int upgradeStatus() const { return status; }

    // One binary message holding bytes.
    bool sendMessage(const std::string& bytes);
    // One text message, which the server does not take.
    bool sendText(const std::string& text);
    // A piece of a binary message; last ends the message.
    bool sendPiece(const std::string& bytes, bool last);
    bool sendFrame(const std::string& cmd, const Json::Value& msg,
                   const std::string& binary = std::string());
    bool sendRegister(const std::string& devId);

    // The frame of the next message, or nothing after timeoutMs, at the end
    // of the connection, or when the message is not exactly one frame.
    std::optional<FrameClient::Frame> readFrame(int timeoutMs = 10000);
    // The next frame that is not a heartbeat.
    std::optional<FrameClient::Frame> readMessage(int timeoutMs = 10000);
    // Reads and drops messages until the server ends the connection; false
    // if it is still open after timeoutMs.
    bool waitClosed(int timeoutMs = 10000);

private:
    // Runs the client's loop until done is set or timeoutMs pass; on time-out
    // the connection is closed.
    bool runUntil(const bool& done, int timeoutMs);

    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
    boost::beast::flat_buffer buffer;
    bool opened = false;
    int status = 0;
};
