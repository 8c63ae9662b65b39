/*
 * Speaks the server's length-prefixed framing over a blocking TCP socket. A frame is a
 * little-endian length counting everything after it, a little-endian JSON length, the JSON line,
 * then binary bytes. Sending loops until every byte is out. Reading gathers received bytes in
 * pending and cuts whole frames off its front, so bytes of a following frame stay there for the
 * next read. decode checks and parses one complete frame, and readMessage skips heartbeats on top
 * of readFrame.
 */
#include "tests/support/FrameClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "tests/support/Loopback.h"

namespace {

// Little-endian: bytes 01 00 00 00 read as 1. The caller must make sure at + 4 is within bytes.
uint32_t readU32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

FrameClient::FrameClient(uint16_t port, int receiveBufferSize)
    : fd(connectLoopback(port, receiveBufferSize)) {}

FrameClient::~FrameClient() {
    if (fd >= 0) {
        ::close(fd);
    }
}

uint16_t FrameClient::localPort() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // The port is the one the kernel chose for this end when connecting; a failed getsockname also
    // gives 0.
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

// MSG_NOSIGNAL makes a write to a closed peer return false instead of raising SIGPIPE. An
// interrupted send is retried, and a partial send goes on from where it stopped.
bool FrameClient::sendRaw(const std::string& bytes) {
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return fd >= 0;
}

bool FrameClient::sendFrame(const std::string& cmd, const Json::Value& msg,
                            const std::string& binary) {
    return sendRaw(encodeCommand(cmd, msg, binary));
}

std::string FrameClient::encodeCommand(const std::string& cmd, const Json::Value& msg,
                                       const std::string& binary) {
    Json::Value root(Json::objectValue);
    root["cmd"] = cmd;
    root["msg"] = msg;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return encode(Json::writeString(writer, root) + "\n", binary);
}

bool FrameClient::sendRegister(const std::string& devId) {
    Json::Value msg;
    msg["devId"] = devId;
    return sendFrame("register", msg);
}

// Example: a 10-byte JSON text and 3 binary bytes give n = 17 and j = 10, so bytes must be exactly
// 21 long. An n below 4 or a j above n - 4 would put the JSON past the frame's end. A missing cmd
// or src reads as an empty string.
std::optional<FrameClient::Frame> FrameClient::decode(const std::string& bytes) {
    if (bytes.size() < 8) {
        return std::nullopt;
    }
    const uint32_t n = readU32(bytes, 0);
    const uint32_t j = readU32(bytes, 4);
    if (n < 4 || j > n - 4 || bytes.size() != size_t{n} + 4) {
        return std::nullopt;
    }
    Frame frame;
    frame.json = bytes.substr(8, j);
    frame.binary = bytes.substr(8 + j);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(frame.json.data(), frame.json.data() + frame.json.size(), &root, nullptr) ||
        !root.isObject()) {
        return std::nullopt;
    }
    frame.cmd = root["cmd"].asString();
    frame.msg = root["msg"];
    frame.src = root["src"].asString();
    return frame;
}

// json and binary together must fit in a 32-bit length with 4 to spare.
std::string FrameClient::encode(const std::string& json, const std::string& binary) {
    return le32(static_cast<uint32_t>(json.size() + binary.size() + 4)) +
           le32(static_cast<uint32_t>(json.size())) + json + binary;
}

std::string FrameClient::le32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
    return out;
}

// A negative timeout, which readFrame passes once its deadline has gone, polls without waiting.
// One recv takes up to 64 KiB, which may be part of a frame or several frames.
bool FrameClient::fill(int timeoutMs) {
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready <= 0) {
        return false;
    }
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        return false;
    }
    pending.append(chunk, static_cast<size_t>(n));
    return true;
}

// A header that can never be valid returns nothing and stays in pending, so later reads fail the
// same way.
std::optional<FrameClient::Frame> FrameClient::readFrame(int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        if (pending.size() >= 8) {
            const uint32_t n = readU32(pending, 0);
            const uint32_t j = readU32(pending, 4);
            if (n < 4 || j > n - 4) {
                return std::nullopt;
            }
            // A complete frame is n + 4 bytes, counting the first length field.
            if (pending.size() >= size_t{n} + 4) {
                const std::string bytes = pending.substr(0, size_t{n} + 4);
                pending.erase(0, size_t{n} + 4);
                return decode(bytes);
            }
        }
        if (!fill(static_cast<int>(deadline - nowMs()))) {
            return std::nullopt;
        }
    }
}

// Heartbeats use up the same deadline, so a steady stream of them cannot stretch the wait.
std::optional<FrameClient::Frame> FrameClient::readMessage(int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        auto frame = readFrame(static_cast<int>(deadline - nowMs()));
        if (!frame || frame->cmd != "heartbeat") {
            return frame;
        }
    }
}

// Data still arriving is dropped and the wait goes on; recv returning 0, or an error other than
// EINTR, counts as closed.
bool FrameClient::waitClosed(int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    char chunk[65536];
    while (fd >= 0) {
        const int64_t left = deadline - nowMs();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return !(n < 0 && errno == EINTR);
        }
    }
    return true;
}
