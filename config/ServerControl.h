#pragma once
// Starts, finds and stops this user's own server and its web server, as the
// dialog's Run and Stop do. The server is the process that holds the user's
// instance lock, and the web server the one that belongs to the web server
// folder: never any other process that merely shares a name. Dialog thread,
// or main in headless use.

#include <sys/types.h>

#include <string>
#include <vector>

// $XDG_STATE_HOME/sonavel/sonavel.log ($XDG_STATE_HOME: ~/.local/state when
// unset or not absolute): where a server started by the tool writes its log.
std::string serverLogPath();

// What came of a start, as far as the tool watched it.
struct StartOutcome {
    bool started = false;  // the program could be run at all
    bool ended = false;    // it ended while watched
    int exitStatus = -1;   // when it ended: its exit status, -1 when a signal ended it
    // The last line it printed, without its time stamp and level: why, when
    // it failed. One that ended without a word gets how it ended.
    std::string lastLine;

    bool failed() const { return !started || (ended && exitStatus != 0); }
};

// A server log line as a person reads it: without its stamp
// "2026-12-12 20:00:00.123 " and the level word "INFO", "WARN" or "ERROR".
std::string logLineText(const std::string& line);

class ServerControl {
public:
    // How long a start is watched at most; a server that neither listens nor
    // ends by then is taken to be still starting.
    static constexpr int kStartWaitMs = 10000;
    // How long the web server has to honour its own stop request before it
    // gets SIGTERM.
    static constexpr int kWebServerStopWaitMs = 1000;

    // serverName is that of the program in programDir; tests pass their own.
    explicit ServerControl(std::string programDir, std::string serverName = "sonavel");

    const std::string& programDir() const { return programDir_; }
    std::string serverPath() const { return programDir_ + "/" + serverName_; }
    // The "WebServerDir" setting, else <program folder>/nginx.
    std::string webServerPrefix() const;

    // Starts the server in the program folder, logging to serverLogPath(),
    // and reads what it prints until it says it is listening, ends, or
    // waitMs have passed; then lets go of its output, as of a server started
    // with nobody to read it.
    StartOutcome start(int waitMs);
    // The pid of this user's running server (the instance lock's holder), 0
    // when none runs.
    pid_t serverPid();
    bool isRunning() { return serverPid() != 0; }
    // The web server's own stop request when one runs, SIGTERM to the
    // server, then SIGTERM to the web server if it is still there after
    // kWebServerStopWaitMs.
    void stopServerAndNginx();
    // Polls until no server runs or timeoutMs has passed; true when it is gone.
    bool waitUntilStopped(int timeoutMs);

private:
    // Children we started would linger as zombies; collect the ones that
    // have ended.
    void reapChildren();

    std::string programDir_;
    std::string serverName_;
    std::vector<pid_t> children_;
};
