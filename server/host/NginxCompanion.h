#pragma once
// The web server that serves the Files folder: a separate nginx process,
// started through the <program folder>/nginx/tervik-nginx link with its own
// configuration. The server starts it but never stops it. Main thread, at
// start-up.

#include <cstdint>
#include <optional>
#include <string>

#include "server/host/WorkerAccount.h"

// <program folder>/nginx: the web server's prefix and working folder.
std::string nginxPrefix();

// Whether this prefix's web server runs: the pid in <prefix>/logs/nginx.pid
// is a live process started through the tervik-nginx link (its name) whose
// executable is the nginx the link leads to. Another web server on the
// machine, or a pid file left by one that ended, does not count.
bool isNginxRunning(const std::string& prefix = nginxPrefix());

// The configuration text: the template with docRoot and port filled in,
// plus a "user" line when workers is given (the server runs as root).
std::string nginxConfText(const std::string& docRoot, uint16_t port,
                          const std::optional<WorkerAccount>& workers);

// Writes <prefix>/conf/nginx.conf; false when it cannot be written.
bool dump_nginx_conf(const std::string& docRoot, uint16_t port,
                     const std::optional<WorkerAccount>& workers,
                     const std::string& prefix = nginxPrefix());

// Replaces the configuration and starts the web server without waiting for
// it; false (and "dump_nginx_conf failed" logged) when the configuration
// cannot be written. A web server that fails to start is only logged, with
// what it said on the way out, from a thread of its own. When the server
// runs as root the workers run as "nobody" instead, and a docRoot they
// cannot reach is logged; without a "nobody" nothing is started.
bool startNginx(const std::string& docRoot, uint16_t port,
                const std::string& prefix = nginxPrefix());
