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
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/Logger.h"
#include "common/Platform.h"
#include "common/ServerSettingsFile.h"
#include "common/WebServerProcess.h"
#include "server/core/SonavelServer.h"
#include "server/db/DatabaseBackup.h"
#include "server/host/AppSettings.h"
#include "server/host/CommandLine.h"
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

// Where a crash report goes: a service's state folder, since its program
// folder is read-only there; else the program folder.
std::string crashReportPath() {
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        const std::string first = state;
        return first.substr(0, first.find(':')) + "/sonavel.dmp";
    }
    return getAppDir() + "/sonavel.dmp";
}

int backup(const std::string& target) {
    const std::string source = getDocDir() + "/sonavel.db";
    const std::string cause = backupDatabase(source, target);
    if (!cause.empty()) {
        std::fprintf(stderr, "backup of %s failed: %s\n", source.c_str(), cause.c_str());
        return 1;
    }
    std::printf("%s copied to %s\n", source.c_str(), target.c_str());
    return 0;
}

std::string countText(long long count, const char* what) {
    return count < 0 ? std::string("no ") + what + " yet" : std::to_string(count) + " " + what;
}

}  // namespace

int main(int argc, char** argv) {
    // Only memory is touched here, so a second copy still leaves no trace.
    CrashHandler::install(crashReportPath());
    const CommandLine line = parseCommandLine(argc, argv);
    switch (line.action) {
        case CommandLine::Action::Help:
            std::fputs(usageText(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("sonavel %s\n", getAppVersion().c_str());
            return 0;
        case CommandLine::Action::Wrong:
            std::fprintf(stderr, "sonavel: %s\n%s", line.wrong.c_str(), usageText());
            return 2;
        case CommandLine::Action::Backup:
            return backup(line.backupTarget);
        case CommandLine::Action::Serve:
            break;
    }
    // A peer that goes away mid-write is a socket error, and a reader of our
    // output that went away (the tool that watched us start) a lost line;
    // neither ends the process. Programs we start get the default back.
    signal(SIGPIPE, SIG_IGN);

    SingleInstance instance;
    if (!instance.acquire()) {
        std::fputs("app ALREADY_EXISTS\n", stdout);
        return 1;
    }
    if (std::string why; !line.logFile.empty() && !gLogger().addFile(line.logFile, why)) {
        // The bells matter more than the file: the log stays on standard output.
        gLogger().error("log file %s cannot be written: %s", line.logFile.c_str(), why.c_str());
    }

    // The server never runs without its folders and database; a start that
    // cannot have them ends here, saying which path and why.
    if (const std::string problem = prepareDocumentFolder(getDocDir(), !isDocDirSet());
        !problem.empty()) {
        gLogger().error("%s", problem.c_str());
        return 1;
    }
    const DatabaseCounts found = countRecords(getDocDir() + "/sonavel.db");
    const std::string webServerDir = getWebServerDir();
    gLogger().info(
        "sonavel %s starting: documents %s, message port %u, web port %u, %s, %s, %s, "
        "web server folder %s, settings %s",
        getAppVersion().c_str(), getDocDir().c_str(), unsigned{getPort()}, unsigned{getHttpPort()},
        getRequireLogin() ? "secure mode" : "open mode",
        countText(found.accounts, "accounts").c_str(),
        countText(found.schedules, "schedules").c_str(), webServerDir.c_str(),
        serverSettingsReadPath().c_str());

    // A running web server is left as it is, settings and all.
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
        gLogger().error("server start failed: %s", e.what());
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
        if (!server->run()) {
            // A fault, not a stop request: a status that says so lets a
            // service manager start the server again.
            gLogger().error("the event loop ended through a fault; exiting with 1");
            return 1;
        }
    }
    server.reset();
    avformat_network_deinit();
    return 0;
}
