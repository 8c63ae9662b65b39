#pragma once
// Starts, finds and stops the server and its web server by process name,
// as the dialog's Run and Stop do. Dialog thread, or main in headless use.

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/Platform.h"

// Whether a process whose lower-cased name equals serverName is listed,
// whoever runs it.
bool isServerRunning(const std::vector<ProcessInfo>& processes, const std::string& serverName);

// What came of a start, as far as the tool watched it.
struct StartOutcome {
    bool started = false;  // the program could be run at all
    bool ended = false;    // it ended while watched
    int exitStatus = -1;   // when it ended: its exit status, -1 when a signal ended it
    // The last line it printed, without its time stamp: why, when it failed.
    // One that ended without a word gets how it ended.
    std::string lastLine;

    bool failed() const { return !started || (ended && exitStatus != 0); }
};

// The processes of user uid whose lower-cased name equals name.
std::vector<pid_t> processesToStop(const std::vector<ProcessInfo>& processes,
                                   const std::string& name, uid_t uid);

class ServerControl {
public:
    // How long a start is watched at most; a server that neither listens nor
    // ends by then is taken to be still starting.
    static constexpr int kStartWaitMs = 10000;

    // The names are those of the programs in programDir; tests pass their own
    // so that they never touch a real server running on the same machine.
    explicit ServerControl(std::string programDir, std::string serverName = "sonavel",
                           std::string nginxName = "tervik-nginx");

    const std::string& programDir() const { return programDir_; }
    std::string serverPath() const { return programDir_ + "/" + serverName_; }

    // Starts the server in the program folder and reads what it prints until
    // it says it is listening, ends, or waitMs have passed; then lets go of
    // its output, as of a server started with nobody to read it.
    StartOutcome start(int waitMs);
    bool isRunning();
    // The web server's own stop request, a short wait, then SIGTERM to the
    // current user's server and web server processes.
    void stopServerAndNginx();
    // SIGTERM to the current user's processes named name; the number signalled.
    int killProcessByName(const std::string& name);
    // Polls until no server process is listed or timeoutMs has passed;
    // true when the server is gone.
    bool waitUntilStopped(int timeoutMs);

private:
    // Children we started would linger as zombies under their old name and
    // look like a running server; collect the ones that have ended.
    void reapChildren();

    std::string programDir_;
    std::string serverName_;
    std::string nginxName_;
    std::vector<pid_t> children_;
};
