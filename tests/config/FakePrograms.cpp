#include "tests/config/FakePrograms.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/Platform.h"
#include "common/WebServerProcess.h"

namespace {

void writeScript(const std::string& path, const std::string& body) {
    // The shebang and FAKE_SERVER line come before the body, so every script body can exec
    // "$FAKE_SERVER"; trunc is what lets installServer replace an earlier script.
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n"
                                         << "FAKE_SERVER='" << SONAVEL_FAKE_SERVER << "'\n"
                                         << body;
    chmod(path.c_str(), 0755);
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old text is copied because the pointer getenv returns need not survive the setenv below;
    // had_ tells an unset variable from an empty one.
    const char* previous = std::getenv(name);
    had_ = previous != nullptr;
    previous_ = previous ? previous : "";
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    had_ ? setenv(name_, previous_.c_str(), 1) : unsetenv(name_);
}

void FakePrograms::install(const std::string& programDir) {
    // Each file is written beside its final name and then renamed, so waitForFile never finds it
    // half written; exec keeps the script's pid, so the pid spawned is the one that ends up
    // holding the lock.
    installServer(programDir,
                  "echo \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n"
                  "pwd > \"$0.cwd.tmp\" && mv \"$0.cwd.tmp\" \"$0.cwd\"\n"
                  "exec \"$FAKE_SERVER\"\n");
    mkdir((programDir + "/nginx").c_str(), 0755);
    symlink(SONAVEL_FAKE_WEB_SERVER, (programDir + "/nginx/" + kWebServerName).c_str());
}

void FakePrograms::installServer(const std::string& programDir, const std::string& shellCommands) {
    writeScript(programDir + "/sonavel", shellCommands);
}

pid_t FakePrograms::startWebServer(const std::string& programDir, const std::string& prefix) {
    mkdir(prefix.c_str(), 0755);
    const std::string link = prefix + "/" + kWebServerName;
    symlink((programDir + "/nginx/" + kWebServerName).c_str(), link.c_str());
    const pid_t pid = spawnDetached(link, {"-p", prefix + "/", "-c", "conf/nginx.conf"}, prefix);
    // Up to 300 polls 100 ms apart, about 30 s, until the pid file names this process.
    for (int i = 0; pid > 0 && i < 300; ++i) {
        if (runningWebServerPid(prefix) == pid) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // On timeout the child is killed and reaped, so no stray process or zombie outlives the call.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

pid_t FakePrograms::startImpostor(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    std::error_code ignored;
    // A copy rather than a link, so the process's executable really carries the name; a failed
    // copy shows up as a failed spawn.
    std::filesystem::copy_file("/bin/sleep", path, ignored);
    return spawnDetached(path, {"300"}, folder);
}

bool FakePrograms::waitForFile(const std::string& path) {
    for (int i = 0; i < 300; ++i) {
        if (access(path.c_str(), F_OK) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::string FakePrograms::firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}
