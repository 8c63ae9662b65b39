#pragma once
// Where the clients find the server when the command line does not say: the
// host from $SONAVEL_HOST, the message port from the server's own settings
// file, so that the clients of a machine follow its server without options.

#include <cstdint>
#include <string>

inline constexpr const char* kDefaultServerHost = "127.0.0.1";
inline constexpr uint16_t kDefaultMessagePort = 37891;

struct PortChoice {
    uint16_t port = kDefaultMessagePort;
    // Where the port came from, for people: "Port in /etc/sonavel/sonavel.conf".
    std::string source;
    // Set when the file holds a Port that is not a port, which is not used.
    std::string warning;
};

// $SONAVEL_HOST when set and not empty, else 127.0.0.1.
std::string defaultServerHost();
// "Port" of the server's settings file, else 37891.
PortChoice defaultServerPort();

// Fills in what a client's command line left out: an empty host, a port of
// 0 (with where it came from, and a warning when the file's is no port).
template <class Options>
void completeServerAddress(Options& o) {
    if (o.host.empty()) {
        o.host = defaultServerHost();
    }
    if (o.port == 0) {
        const PortChoice choice = defaultServerPort();
        o.port = choice.port;
        o.portSource = choice.source;
        o.portWarning = choice.warning;
    }
}
