#pragma once
// The web server that serves the Files folder: a separate nginx process,
// started through the <program folder>/nginx/tervik-nginx link with its own
// configuration. The server starts it but never stops it. Main thread, at
// start-up. Whether one runs: common/WebServerProcess.h.

#include <cstdint>
#include <optional>
#include <string>

#include "server/host/WorkerAccount.h"

// <program folder>/nginx: where the build puts the tervik-nginx link, and
// the web server's prefix unless "WebServerDir" names another.
std::string nginxPrefix();

// <program folder>/web: the browser console's files, served at / and
// /console/.
std::string consoleDir();

// The configuration text: the template with docRoot, port, the server's
// WebSocket port (where /ws is forwarded) and the console's folder filled in,
// plus a "user" line when workers is given (the server runs as root).
std::string nginxConfText(const std::string& docRoot, uint16_t port, uint16_t webSocketPort,
                          const std::optional<WorkerAccount>& workers,
                          const std::string& consoleRoot = consoleDir());

// Writes <prefix>/conf/nginx.conf; false when it cannot be written.
bool dump_nginx_conf(const std::string& docRoot, uint16_t port, uint16_t webSocketPort,
                     const std::optional<WorkerAccount>& workers,
                     const std::string& prefix = nginxPrefix());

// Replaces the configuration and starts the web server without waiting for
// it; false (and "dump_nginx_conf failed" logged) when the configuration
// cannot be written. A prefix outside the program folder gets its own
// tervik-nginx link to the program folder's. A web server that fails to start is only logged, with
// what it said on the way out, from a thread of its own. When the server
// runs as root the workers run as "nobody" instead, and a docRoot they
// cannot reach is logged; without a "nobody" nothing is started.
bool startNginx(const std::string& docRoot, uint16_t port, uint16_t webSocketPort,
                const std::string& prefix = nginxPrefix());
