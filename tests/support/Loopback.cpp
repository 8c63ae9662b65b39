/*
 * Opens IPv4 TCP sockets to 127.0.0.1. freePort asks the kernel for an unused port,
 * connectLoopback makes one connection attempt, and connectLoopbackWithin and waitForPort repeat
 * it every 20 ms, so a test can wait for a server it just started to begin listening.
 */
#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

// Binding to port 0 makes the kernel pick a port, which getsockname reads back; closing the socket
// frees it again, so another process may take it before the caller binds it.
uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

int connectLoopback(uint16_t port, int receiveBufferSize) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Set before connect, since the receive window offered to the server is settled during the
    // handshake.
    if (receiveBufferSize > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferSize, sizeof receiveBufferSize);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close may change errno, so the connect error is saved and put back for the caller.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int connectLoopbackWithin(uint16_t port, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int fd = connectLoopback(port);
        if (fd >= 0 || std::chrono::steady_clock::now() >= until) {
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool waitForPort(uint16_t port, int timeoutMs) {
    const int fd = connectLoopbackWithin(port, timeoutMs);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}
