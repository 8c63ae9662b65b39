#pragma once
// Stand-ins for the server and the web server in a test's own program
// folder, and the environment that keeps the tool's eyes on them alone.

#include <sys/types.h>

#include <string>

#include "tests/support/TempDir.h"

// Sets an environment value for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string previous_;
    bool had_;
};

// An instance lock and a log folder of the test's own, so that no server of
// the user running the tests is found, stopped or written to.
struct PrivateServerPlace {
    TempDir runtime;
    TempDir state;
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path()};
    ScopedEnv stateEnv{"XDG_STATE_HOME", state.path()};

    std::string logPath() const { return state.path() + "/sonavel/sonavel.log"; }
};

struct FakePrograms {
    // Writes <programDir>/sonavel, which records its arguments in
    // sonavel.args and its working folder in sonavel.cwd and then becomes
    // the server stand-in (lock held, listening line printed, idle), and
    // <programDir>/nginx/tervik-nginx, a link to the web server stand-in.
    static void install(const std::string& programDir);
    // Replaces <programDir>/sonavel by a script that runs shellCommands, in
    // which "$FAKE_SERVER" is the server stand-in.
    static void installServer(const std::string& programDir, const std::string& shellCommands);
    // Starts the web server stand-in for prefix as the server would, making
    // the prefix and its link to the program folder's when missing; waits
    // until it is the prefix's running web server. Its pid, or -1.
    static pid_t startWebServer(const std::string& programDir, const std::string& prefix);
    // Starts a copy of sleep under name in folder: a process that merely
    // shares the name. Its pid, or -1.
    static pid_t startImpostor(const std::string& folder, const std::string& name);

    static bool waitForFile(const std::string& path);
    static std::string firstLine(const std::string& path);
};
