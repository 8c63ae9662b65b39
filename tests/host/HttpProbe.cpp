/*
 * Sends one HTTP/1.0 request over loopback and gathers the reply until the peer closes, an error
 * or a timeout; an empty string means there was no connection or the send was incomplete.
 */
#include "tests/host/HttpProbe.h"

#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/Loopback.h"

std::string httpRequest(uint16_t port, const std::string& method, const std::string& path,
                        int timeoutMs, const std::string& body) {
    int fd = connectLoopbackWithin(port, timeoutMs);
    if (fd < 0) {
        return "";
    }
    // Each recv may block for whole seconds, rounded up past the request timeout: 10000 ms gives
    // 11 s and 500 ms gives 1 s, so a silent server cannot stall the test forever.
    timeval tv{timeoutMs / 1000 + 1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (!body.empty()) {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    std::string response;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n;
        // HTTP/1.0 makes the server close the connection after replying, so recv returning 0 ends
        // the loop.
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
            response.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return response;
}

std::string httpGet(uint16_t port, const std::string& path, int timeoutMs) {
    return httpRequest(port, "GET", path, timeoutMs);
}
