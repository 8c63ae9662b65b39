// sonavelctl: the manager's command line for a Sonavel server. Main thread.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "clients/common/PasswordDigest.h"
#include "clients/ctl/CtlCommands.h"
#include "clients/ctl/CtlOptions.h"
#include "clients/ctl/CtlOutput.h"
#include "clients/ctl/ManagerClient.h"

namespace {

// Set only from the signal handler and read by the watch loop; atomic so that the loop sees the
// change.
std::atomic<bool> gStop{false};

// Only sets the flag; runWatchCommand notices it between reads and returns 0.
void onStopSignal(int) {
    gStop = true;
}

// A password file takes precedence over SONAVEL_PASSWORD when both are given; any error from
// reading the file is passed on unchanged.
bool readPassword(const CtlOptions& o, std::string& password, std::string& error) {
    if (!o.passwordFile.empty()) {
        return readFirstLine(o.passwordFile, password, error);
    }
    if (const char* env = std::getenv("SONAVEL_PASSWORD")) {
        password = env;
        return true;
    }
    error = "no password: give --password-file F or set SONAVEL_PASSWORD";
    return false;
}

// Host name plus process id, such as "sonavelctl-box-4242". The buffer is zeroed and gethostname
// gets one byte less, so a cut-off name stays terminated.
std::string connectionId() {
    char host[128] = {};
    gethostname(host, sizeof host - 1);
    return "sonavelctl-" + std::string(host) + "-" + std::to_string(getpid());
}

}  // namespace

// Exit code 2 marks usage errors found before any connection, and 0 marks help; the other codes
// come from fail or from the command run.
int main(int argc, char** argv) {
    CtlOptions options;
    std::string error;
    if (!parseCtlOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "sonavelctl: %s (see sonavelctl --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(ctlUsage().c_str(), stdout);
        return 0;
    }
    // Checked before the password is read and the connection is opened, so a mistyped command
    // touches no server.
    error = checkCtlCommand(options.words);
    if (!error.empty()) {
        std::fprintf(stderr, "sonavelctl: %s (see sonavelctl --help)\n", error.c_str());
        return 2;
    }
    if (!options.portWarning.empty()) {
        warn(options.portWarning);
    }
    std::string password;
    if (!readPassword(options, password, error)) {
        return fail(error);
    }
    // With SIGPIPE ignored, a write to a closed connection returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    ManagerClient client(options.timeoutMs);
    if (!client.open(options.host, options.port, connectionId(), error)) {
        // The port a user did not give is the usual surprise: say where it came from.
        return fail(options.portSource.empty() ? error
                                               : error + " (port: " + options.portSource + ")");
    }
    // Only the digest of the password is sent, and the same digest goes into ctx for the commands
    // that need it.
    if (!client.login(options.user, passwordDigest(password), error)) {
        return fail(error);
    }
    const std::string family = options.words[0];
    // args are the words after the family: "upload a.mp3" gives {"a.mp3"}.
    CtlContext ctx{client,
                   options,
                   {options.words.begin() + 1, options.words.end()},
                   passwordDigest(password)};
    if (family == "endpoints") {
        return runEndpointCommand(ctx);
    }
    if (family == "groups") {
        return runGroupCommand(ctx);
    }
    if (family == "accounts") {
        return runAccountCommand(ctx);
    }
    if (family == "upload") {
        return runUploadCommand(ctx);
    }
    if (family == "schedules") {
        return runScheduleCommand(ctx);
    }
    if (family == "notices") {
        return runNoticeCommand(ctx);
    }
    // Only watch runs until it is told to stop; every other command ends by
    // itself and keeps the default reaction to Ctrl-C.
    struct sigaction sa {};
    // sa is zero-initialised: no flags and an empty signal mask.
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Any family not matched above runs watch.
    return runWatchCommand(ctx, gStop);
}
