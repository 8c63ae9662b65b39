/*
 * Drives a Beast WebSocket client over a private io_context one step at a time: each asynchronous
 * operation is started, then runUntil runs the loop until its handler sets a local done flag or
 * the deadline passes. Writes are synchronous; the handshake and reads are asynchronous, so they
 * can be abandoned on time-out by closing the socket. Once opened is false, every send and
 * readFrame fails at once.
 */
#include "tests/support/WsClient.h"

#include <chrono>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {
constexpr int kUpgradeMs = 10000;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// A failed TCP connect leaves opened false and status 0. The decorator adds Origin to the upgrade
// request only when one was given.
WsClient::WsClient(uint16_t port, const std::string& origin, const std::string& path) : ws(io) {
    error_code error;
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                        error);
    if (error) {
        return;
    }
    // Binary is the default message type; sendText switches to text for one write and back.
    ws.binary(true);
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (!origin.empty()) {
            request.set(beast::http::field::origin, origin);
        }
    }));
    websocket::response_type response;
    bool done = false;
    // The handler writes done and response by reference; runUntil returns only after it has run,
    // even on time-out, so these locals outlive it. A refused upgrade still records its HTTP
    // status while opened stays false.
    ws.async_handshake(response, "127.0.0.1:" + std::to_string(port), path,
                       [&](const error_code& e) {
                           done = true;
                           opened = !e;
                       });
    if (runUntil(done, kUpgradeMs)) {
        status = static_cast<int>(response.result_int());
    }
}

// restart is needed because the context stops once it runs out of work, and a stopped context runs
// nothing. On time-out, closing the socket makes the pending operation end with an error, and
// io.run() runs its handler, so nothing refers to the caller's locals afterwards.
bool WsClient::runUntil(const bool& done, int timeoutMs) {
    io.restart();
    const int64_t deadline = nowMs() + timeoutMs;
    while (!done && nowMs() < deadline) {
        // Each round waits at most the time left.
        io.run_one_for(std::chrono::milliseconds(deadline - nowMs()));
    }
    if (done) {
        return true;
    }
    // The pending operation ends with an error; its handler still runs.
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    opened = false;
    io.restart();
    io.run();
    return false;
}

bool WsClient::sendMessage(const std::string& bytes) {
    if (!opened) {
        return false;
    }
    error_code error;
    ws.write(asio::buffer(bytes), error);
    return !error;
}

bool WsClient::sendText(const std::string& text) {
    if (!opened) {
        return false;
    }
    error_code error;
    ws.text(true);
    ws.write(asio::buffer(text), error);
    ws.binary(true);
    return !error;
}

bool WsClient::sendPiece(const std::string& bytes, bool last) {
    if (!opened) {
        return false;
    }
    error_code error;
    // With last false this starts or continues a fragmented message; the server sees continuation
    // frames until a call with last true.
    ws.write_some(last, asio::buffer(bytes), error);
    return !error;
}

bool WsClient::sendFrame(const std::string& cmd, const Json::Value& msg,
                         const std::string& binary) {
    return sendMessage(FrameClient::encodeCommand(cmd, msg, binary));
}

bool WsClient::sendRegister(const std::string& devId) {
    Json::Value msg;
    msg["devId"] = devId;
    return sendFrame("register", msg);
}

// buffer is cleared first so it holds only this message. A read error or time-out marks the
// connection closed, while a message that is not one frame returns nothing and leaves it open.
std::optional<FrameClient::Frame> WsClient::readFrame(int timeoutMs) {
    if (!opened) {
        return std::nullopt;
    }
    buffer.clear();
    bool done = false;
    error_code result;
    ws.async_read(buffer, [&](const error_code& e, size_t) {
        done = true;
        result = e;
    });
    if (!runUntil(done, timeoutMs) || result) {
        opened = false;
        return std::nullopt;
    }
    return FrameClient::decode(beast::buffers_to_string(buffer.data()));
}

std::optional<FrameClient::Frame> WsClient::readMessage(int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        // All reads share one deadline, so heartbeats cannot stretch the wait.
        auto frame = readFrame(static_cast<int>(deadline - nowMs()));
        if (!frame || frame->cmd != "heartbeat") {
            return frame;
        }
    }
}

// Each message read is dropped; the first read that fails, normally because the server closed,
// ends the loop with true. A time-out inside runUntil closes the socket and returns false.
bool WsClient::waitClosed(int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    while (opened) {
        const int64_t left = deadline - nowMs();
        if (left <= 0) {
            return false;
        }
        bool done = false;
        error_code result;
        buffer.clear();
        ws.async_read(buffer, [&](const error_code& e, size_t) {
            done = true;
            result = e;
        });
        if (!runUntil(done, static_cast<int>(left))) {
            return false;
        }
        if (result) {
            opened = false;
        }
    }
    return true;
}
