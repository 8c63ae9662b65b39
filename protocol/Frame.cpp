/*
 * Encodes and cuts frames in the layout Frame.h describes, writing and reading both length fields
 * little-endian byte by byte so the result is the same on any host. buildFrame checks the binary
 * arguments and the total size before it allocates, then writes header, JSON text and binary into
 * one buffer. cutFrame checks each declared length against the bytes on hand before it parses
 * anything, so short input only asks for more.
 */
#include "protocol/Frame.h"

#include <utility>

#include "common/Logger.h"
#include "protocol/JsonText.h"

namespace {

// Writes value as four little-endian bytes: 0x01020304 becomes 04 03 02 01, whatever the host's
// byte order.
void putU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t getU32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

FramePtr buildFrame(const std::string& cmd, const Json::Value& msg, const std::string& src,
                    const uint8_t* binary, int32_t length) {
    if (length < 0 || (length > 0 && binary == nullptr)) {
        gLogger().log("frame not built: %s: binary length %d", cmd.c_str(), length);
        return nullptr;
    }
    Json::Value root(Json::objectValue);
    root["cmd"] = cmd;
    root["msg"] = msg;
    root["src"] = src;
    const std::string text = compactJsonLine(root);
    // total is N: JSON text plus binary plus the 4-byte J field, computed in 64 bits so a length
    // near INT32_MAX cannot wrap before the limit check. For example, 40 bytes of text and 100 of
    // binary give N = 144.
    const uint64_t total = uint64_t{text.size()} + static_cast<uint64_t>(length) + 4;
    if (total > kMaxFrameLength) {
        gLogger().log("frame not built: %s: %llu bytes exceed the frame limit", cmd.c_str(),
                      static_cast<unsigned long long>(total));
        return nullptr;
    }
    // Sized as total + 4, the whole frame including its own N field, so N = 144 gives 148 bytes.
    auto frame = std::make_shared<MyBuffer>(static_cast<size_t>(total) + 4, nullptr);
    uint8_t header[8];
    putU32(header, static_cast<uint32_t>(total));
    putU32(header + 4, static_cast<uint32_t>(text.size()));
    frame->appendBuffer(header, sizeof header);
    frame->appendBuffer(text.data(), text.size());
    frame->appendBuffer(binary, static_cast<size_t>(length));
    return frame;
}

int32_t cutFrame(const uint8_t* data, size_t size, ParsedFrame& out) {
    if (size < 4) {
        return 0;
    }
    const uint32_t n = getU32(data);
    if (n == 0) {
        out = ParsedFrame{};
        out.empty = true;
        return 4;
    }
    if (size < 8) {
        return 0;
    }
    if (n < 4 || n > kMaxFrameLength) {
        return -1;
    }
    const auto j = static_cast<int32_t>(getU32(data + 4));
    // n - 4 cannot wrap here because n >= 4 was checked above.
    if (j < 0 || static_cast<uint32_t>(j) > n - 4) {
        return -1;
    }
    // size - 4 cannot wrap since size >= 8 here; N = 144 needs 148 bytes on hand.
    if (size - 4 < n) {
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data + 8);
    Json::Value root;
    if (!parseStrictJson(text, text + j, root) || !root.isObject()) {
        return -1;
    }
    const Json::Value& cmd = std::as_const(root)["cmd"];
    if (!cmd.isString() && !cmd.isNull()) {
        return -1;
    }
    out.empty = false;
    out.cmd = cmd.isString() ? cmd.asString() : std::string();
    out.msg = Json::Value();
    // removeMember moves "msg" out of root into out.msg; when "msg" is missing, out.msg stays
    // null.
    root.removeMember("msg", &out.msg);
    out.binary = data + 8 + j;
    out.length = static_cast<int32_t>(n - 4 - static_cast<uint32_t>(j));
    // The bytes consumed are N plus its own 4-byte field.
    return static_cast<int32_t>(n + 4);
}
