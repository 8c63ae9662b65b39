#pragma once
// Finds the web server that belongs to one prefix (its writable folder), so
// that the server and its configuration tool see and stop only their own and
// never another installation's.

#include <sys/types.h>

#include <string>

// The name it runs under: <prefix>/tervik-nginx, a link to the system's nginx.
inline constexpr const char* kWebServerName = "tervik-nginx";

// The pid in <prefix>/logs/nginx.pid when it is a live process named
// tervik-nginx whose executable is the nginx that <prefix>/tervik-nginx leads
// to; else 0. A pid file left by one that ended does not count.
pid_t runningWebServerPid(const std::string& prefix);

inline bool isWebServerRunning(const std::string& prefix) {
    return runningWebServerPid(prefix) > 0;
}
