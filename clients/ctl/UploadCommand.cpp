// upload FILE [--name NAME]: front and back digests first, so that a file the
// server already holds is not sent again; then the bytes in pieces, a few
// pieces ahead of the replies, with a progress bar on a terminal.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "clients/ctl/CtlCommands.h"
#include "clients/ctl/CtlOutput.h"
#include "common/Md5.h"
#include "protocol/Commands.h"

namespace {

// The back range starts at size minus 2 MiB, clamped to 0, so for a file of 2 MiB or less both
// digests start at offset 0.
constexpr int64_t kDigestRange = 2097152;
// 64 KiB per data frame, small enough for the int32_t length passed to send.
constexpr size_t kPieceBytes = 65536;
// Pieces sent ahead of their replies: keeps the pipe full without letting
// replies pile up unread.
constexpr int kWindow = 8;

// The reason of the last failed call, for "cannot read F: reason".
std::string readError(const std::string& path) {
    // An errno of 0 gives "read error", which is why errno is cleared before stat.
    return "cannot read " + path + ": " + (errno ? std::strerror(errno) : "read error");
}

// A missing or non-integral code counts as -1, and every caller accepts only 0.
int replyCode(const ClientMessage& m) {
    return m.msg.isObject() && m.msg["code"].isIntegral() ? m.msg["code"].asInt() : -1;
}

void showProgress(int64_t sent, int64_t size) {
    const int width = 40;
    // Sent 32768 of 65536 gives 500 permille, 20 of 40 marks and "50%"; a size of 0 shows a full
    // bar.
    const int64_t permille = size > 0 ? sent * 1000 / size : 1000;
    const int filled = static_cast<int>(permille * width / 1000);
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), static_cast<int>(permille / 10));
    std::fflush(stderr);
}

}  // namespace

// The steps are: check the name, stat, take digests, send the start request, stream the pieces,
// drain the outstanding replies, then send end. Only an end reply with code 0 counts as success.
int runUploadCommand(CtlContext& ctx) {
    const std::string path = ctx.args[0];
    const size_t slash = path.rfind('/');
    // The default name is the last path component, so "/tmp/a.mp3" gives "a.mp3"; a --name value
    // replaces it and faces the same check.
    const std::string name =
        ctx.options.value("name", slash == std::string::npos ? path : path.substr(slash + 1));
    // The name must be one path component, and neither . nor ..
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return fail("bad file name for the server: " + name);
    }
    struct stat st {};
    // Cleared so that readError reports only what stat sets.
    errno = 0;
    if (stat(path.c_str(), &st) != 0) {
        return fail(readError(path));
    }
    // Directories, devices and pipes are refused, since st_size is taken below as the number of
    // bytes to send.
    if (!S_ISREG(st.st_mode)) {
        return fail("cannot read " + path + ": not a regular file");
    }
    const int64_t size = st.st_size;
    std::string front;
    std::string back;
    if (!getMd5(path, front, 0, kDigestRange) ||
        !getMd5(path, back, std::max<int64_t>(0, size - kDigestRange), kDigestRange)) {
        return fail(readError(path));
    }
    Json::Value start;
    start["fileName"] = name;
    start["md5_front"] = front;
    start["md5_back"] = back;
    start["size"] = Json::Int64(size);
    Json::Value reply;
    std::string error;
    if (!ctx.client.request(wire::kUploadFileStart, start, wire::kUploadFileResponse, reply,
                            error)) {
        return fail(error);
    }
    Json::Value result;
    result["name"] = name;
    result["size"] = Json::Int64(size);
    const int startCode =
        reply.isObject() && reply["code"].isIntegral() ? reply["code"].asInt() : -1;
    // Code 1 means the server already holds a file with these digests and size; it is reported as
    // success with skipped true, and no bytes are sent.
    if (startCode == 1) {
        result["skipped"] = true;
        if (ctx.options.json) {
            printChange("uploaded-file", result);
        } else {
            std::cout << name << ": already on the server, not sent" << std::endl;
        }
        return 0;
    }
    if (startCode != 0) {
        return fail("the server refused the upload of " + name);
    }
    // The deleter closes the file on every return below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        return fail(readError(path));
    }
    // The bar is drawn only for human output to a terminal, so JSON output and redirected stderr
    // stay free of carriage returns.
    const bool progress = !ctx.options.json && isatty(STDERR_FILENO);
    auto isReply = [](const ClientMessage& m) { return m.cmd == wire::kUploadFileResponse; };
    std::vector<uint8_t> piece(kPieceBytes);
    int64_t sent = 0;
    int pending = 0;
    ClientMessage m;
    for (;;) {
        const size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
        // A short or empty read means end of file or an error; ferror tells them apart after the
        // loop.
        if (n == 0) {
            break;
        }
        if (!ctx.client.send(wire::kUploadFileData, Json::Value(), piece.data(),
                             static_cast<int32_t>(n))) {
            return fail("the connection to the server failed");
        }
        sent += static_cast<int64_t>(n);
        // Sending the ninth piece makes pending 9, so one reply is awaited; after each step at
        // most 8 pieces stay unacknowledged.
        if (++pending > kWindow) {
            if (!ctx.client.waitFor(isReply, m, error)) {
                return fail(error);
            }
            if (replyCode(m) != 0) {
                return fail("the server stopped the upload of " + name);
            }
            --pending;
        }
        if (progress) {
            showProgress(sent, size);
        }
    }
    // A sent count that differs from st_size means the file changed after its digests were taken.
    // The terminate message's send result is ignored because the command fails anyway.
    if (std::ferror(file.get()) || sent != size) {
        const std::string why = std::ferror(file.get()) ? std::strerror(errno) : "its size changed";
        ctx.client.send(wire::kUploadFileTerminate, Json::Value());
        return fail("reading " + path + " failed (" + why + "); upload abandoned");
    }
    // Every owed piece reply is read first, so the reply that request reads for end is not a late
    // piece reply.
    for (; pending > 0; --pending) {
        if (!ctx.client.waitFor(isReply, m, error)) {
            return fail(error);
        }
        if (replyCode(m) != 0) {
            return fail("the server stopped the upload of " + name);
        }
    }
    if (progress) {
        showProgress(size, size);
        std::fputc('\n', stderr);
    }
    if (!ctx.client.request(wire::kUploadFileEnd, Json::Value(), wire::kUploadFileResponse, reply,
                            error)) {
        return fail(error);
    }
    // A failed end reply is reported as a digest mismatch, and a missing code counts as failure.
    if (!reply.isObject() || !reply["code"].isIntegral() || reply["code"].asInt() != 0) {
        return fail("the server rejected " + name + ": what it stored does not match the digests");
    }
    result["skipped"] = false;
    if (ctx.options.json) {
        printChange("uploaded-file", result);
    } else {
        std::cout << name << ": uploaded, " << size << " bytes" << std::endl;
    }
    return 0;
}
