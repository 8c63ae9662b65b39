/*
 * Runs the built server programs for tests inside a private temporary folder. The constructor
 * makes the config, run and doc folders and writes a settings file with two free ports. start
 * launches the server with XDG_CONFIG_HOME and XDG_RUNTIME_DIR pointing into that folder, watches
 * its log for the listening line, and starts it again on new ports if it exits first. stop ends
 * the server and then stops the matching web server only when none was running before this
 * object's start. ctl and endpoint run the control tool and the endpoint client against port_.
 */
#include "tests/clients/ServerProcess.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/FileText.h"
#include "tests/support/Loopback.h"

namespace {

// The one password of the fresh database's admin account.
constexpr const char* kDefaultPassword = "907580";

// Web server processes whose command line names the prefix.
std::vector<pid_t> webServersOf(const std::string& prefix) {
    std::vector<pid_t> pids;
    // Each numeric entry under /proc is a process; if /proc cannot be opened the result is simply
    // empty.
    DIR* proc = opendir("/proc");
    if (!proc) {
        return pids;
    }
    while (dirent* e = readdir(proc)) {
        // Names such as "self" parse to 0 with atol and are skipped by the check below.
        const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string base = std::string("/proc/") + e->d_name;
        std::string comm = readFile(base + "/comm");
        std::string cmdline = readFile(base + "/cmdline");
        // The process name must begin with the web server's name, and the prefix may appear
        // anywhere in the NUL-separated command line.
        if (comm.rfind("tervik-nginx", 0) == 0 && cmdline.find(prefix) != std::string::npos) {
            pids.push_back(pid);
        }
    }
    closedir(proc);
    return pids;
}

}  // namespace

std::string ServerProcess::binDir() {
    return SONAVEL_BIN_DIR;
}

// Stops at the first program that is not executable and puts its full path into missing.
bool ServerProcess::programsBuilt(std::string& missing) {
    for (const char* name : {"sonavel", "sonavelctl", "sonavel-endpoint"}) {
        if (access((binDir() + "/" + name).c_str(), X_OK) != 0) {
            missing = binDir() + "/" + name;
            return false;
        }
    }
    return true;
}

ServerProcess::ServerProcess() {
    // The parent folder is made before its child because mkdir does not create parents, and each
    // result is ignored.
    mkdir(dir_.file("config").c_str(), 0700);
    mkdir(dir_.file("config/TervikSoft").c_str(), 0700);
    mkdir(dir_.file("run").c_str(), 0700);
    mkdir(dir_.file("doc").c_str(), 0700);
    // Runs last so the settings file lands inside the config folder just made.
    choosePorts();
}

void ServerProcess::openFilesToWebServer() const {
    dir_.allowSearchByOthers();
    // Mode 0711 lets other users pass through doc to reach the files below it without listing it.
    chmod(dir_.file("doc").c_str(), 0711);
}

void ServerProcess::choosePorts() {
    port_ = freePort();
    httpPort_ = freePort();
    // The stream truncates the file, so each retry in start rewrites it with the new ports.
    std::ofstream conf(dir_.file("config/TervikSoft/Sonavel.conf"));
    conf << "DocDir=" << dir_.file("doc") << "\n"
         << "Port=" << port_ << "\n"
         << "HttpPort=" << httpPort_ << "\n";
}

ServerProcess::~ServerProcess() {
    stop();
}

bool ServerProcess::start() {
    // A web server that runs already belongs to someone else, and is left alone.
    if (!ownsWebServer_) {
        // Checked again on every start until it becomes true; once true it stays true.
        ownsWebServer_ = webServersOf(binDir() + "/nginx/").empty();
    }
    // A free port can be taken by a test running beside this one before the
    // server binds it; the server then ends at once, and is started again
    // on other ports. Its own log line tells that it is the one listening.
    for (int attempt = 0; attempt < 5; ++attempt) {
        server_.reset();
        // starts_ grows with every attempt, so each one gets its own log: server-1.log,
        // server-2.log and so on.
        const std::string log = dir_.file("server-" + std::to_string(++starts_) + ".log");
        server_ = std::make_unique<ChildProcess>(
            binDir() + "/sonavel", std::vector<std::string>{}, log,
            std::map<std::string, std::string>{{"XDG_CONFIG_HOME", dir_.file("config")},
                                               {"XDG_RUNTIME_DIR", dir_.file("run")}});
        const std::string listening = "listening on port " + std::to_string(port_) + "\n";
        // Polls up to 300 times at 50 ms, about 15 seconds, for as long as wait(0) reports the
        // child still running.
        for (int i = 0; i < 300 && server_->wait(0) == -1; ++i) {
            if (server_->output().find(listening) != std::string::npos) {
                // The log line only shows that this server bound the port; up to another 5 seconds
                // are given for it to accept connections.
                return waitForPort(port_, 5000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Still running after 15 seconds without the line means a busy port was not the cause, so
        // no retry is made.
        if (server_->wait(0) == -1) {
            return false;
        }
        // The server exited, most likely because a port was taken, so new ports are chosen before
        // the next attempt.
        choosePorts();
    }
    return false;
}

void ServerProcess::stop() {
    if (server_) {
        server_->stop(10000);
    }
    stopWebServer();
}

void ServerProcess::kill() {
    if (server_) {
        server_->signal(SIGKILL);
        // Unlike stop, this leaves any web server running.
        server_->wait(5000);
    }
}

void ServerProcess::stopWebServer() {
    const std::string prefix = binDir() + "/nginx/";
    // Leaves a web server alone that this object does not own, and does nothing when none is
    // running.
    if (!ownsWebServer_ || webServersOf(prefix).empty()) {
        return;
    }
    // Asks the web server to stop through its own stop command with the same prefix and config,
    // waits about 5 seconds in 100 ms steps, and then sends SIGTERM to any that are left.
    runProgram(prefix + "tervik-nginx", {"-p", prefix, "-c", "conf/nginx.conf", "-s", "stop"}, {},
               10000);
    for (int i = 0; i < 50 && !webServersOf(prefix).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (pid_t pid : webServersOf(prefix)) {
        ::kill(pid, SIGTERM);
    }
}

RunResult ServerProcess::ctl(const std::vector<std::string>& args, int timeoutMs) const {
    // The port comes first, and the caller's arguments follow it.
    std::vector<std::string> all{"--port", std::to_string(port_)};
    all.insert(all.end(), args.begin(), args.end());
    // The password reaches the tool through its environment rather than its arguments.
    return runProgram(binDir() + "/sonavelctl", all, {{"SONAVEL_PASSWORD", kDefaultPassword}},
                      timeoutMs);
}

std::unique_ptr<ChildProcess> ServerProcess::endpoint(const std::string& id,
                                                      const std::vector<std::string>& extra) const {
    std::vector<std::string> args{"--port", std::to_string(port_), "--id", id};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(binDir() + "/sonavel-endpoint", args,
                                          dir_.file(id + ".log"));
}
