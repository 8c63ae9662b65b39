#pragma once
// Everything the server takes from its settings, read once by the process
// host and passed down; nothing below the host reads the settings file.

#include <cstdint>
#include <string>

struct ServerConfig {
    uint16_t port = 0;          // message port; 0 picks a free one
    uint16_t httpPort = 12380;  // where the web server serves Files, told to endpoints
    // WebSockets on 127.0.0.1, which the web server forwards; 0 picks a free one.
    uint16_t webSocketPort = 0;
    std::string docDir;         // holds sonavel.db and the Files folder
    bool requireLogin = false;  // management commands need a logged-in manager
    std::string version;        // told to endpoints and logged at start
};
