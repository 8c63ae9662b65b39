// The server process: one copy per user, crash report on the way out,
// folders, the web server, then the message server until SIGTERM, SIGINT or
// SIGHUP.
// Main thread.

#include <signal.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <exception>
#include <memory>

#include "common/Logger.h"
#include "common/Platform.h"
#include "common/WebServerProcess.h"
#include "server/core/SonavelServer.h"
#include "server/host/AppSettings.h"
#include "server/host/CrashHandler.h"
#include "server/host/DocumentFolder.h"
#include "server/host/NginxCompanion.h"
#include "server/host/SingleInstance.h"

namespace {

void setStopSignalsBlocked(bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

int main() {
    // Only memory is touched here, so a second copy still leaves no trace.
    CrashHandler::install(getAppDir() + "/sonavel.dmp");
    // A peer that goes away mid-write is a socket error, and a reader of our
    // output that went away (the tool that watched us start) a lost line;
    // neither ends the process. Programs we start get the default back.
    signal(SIGPIPE, SIG_IGN);

    SingleInstance instance;
    if (!instance.acquire()) {
        std::fputs("app ALREADY_EXISTS\n", stdout);
        return 1;
    }

    // The server never runs without its folders and database; a start that
    // cannot have them ends here, saying which path and why.
    if (const std::string problem = prepareDocumentFolder(getDocDir(), !isDocDirSet());
        !problem.empty()) {
        gLogger().log("%s", problem.c_str());
        return 1;
    }

    // A running web server is left as it is, settings and all.
    const std::string webServerDir = getWebServerDir();
    if (!isWebServerRunning(webServerDir) &&
        !startNginx(getFilesDir(), getHttpPort(), webServerDir)) {
        return 1;
    }

    avformat_network_init();
    // Every peer holds a descriptor; the usual soft limit of 1,024 would shut
    // out managers long before the machine runs short. Raised after the web
    // server started, which keeps its own.
    const OpenFileLimit files = raiseOpenFileLimit();
    gLogger().log("open files limit %llu of %llu", static_cast<unsigned long long>(files.soft),
                  static_cast<unsigned long long>(files.hard));

    // A stop request that arrives while the server is being built waits until
    // the event loop can take it, so it still ends in a clean exit.
    setStopSignalsBlocked(true);
    std::unique_ptr<SonavelServer> server;
    try {
        ServerConfig config;
        config.port = getPort();
        config.httpPort = getHttpPort();
        config.docDir = getDocDir();
        config.requireLogin = getRequireLogin();
        config.version = getAppVersion();
        server = std::make_unique<SonavelServer>(config);
    } catch (const std::exception& e) {
        gLogger().log("server start failed: %s", e.what());
        return 1;
    }
    {
        // A closed terminal or session (SIGHUP) ends the server as cleanly as a
        // stop request does.
        boost::asio::signal_set stopSignals(server->ioContext(), SIGTERM, SIGINT, SIGHUP);
        stopSignals.async_wait([&server](const boost::system::error_code& error, int sig) {
            if (!error) {
                gLogger().log("signal %d: stopping", sig);
                server->stop();
            }
        });
        setStopSignalsBlocked(false);
        server->run();
    }
    server.reset();
    avformat_network_deinit();
    return 0;
}
