#include "config/ServerControl.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/InstanceLock.h"
#include "common/Platform.h"
#include "common/ServerSettingsFile.h"
#include "common/WebServerProcess.h"

namespace {

// The server's log line that says it is up.
constexpr const char* kListening = " listening on port ";
// What is kept of a start's output: its last line is what matters.
constexpr size_t kMostOutputKept = 64 * 1024;

bool isOwnProcess(pid_t pid) {
    struct stat info {};
    return stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == getuid();
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Appends what the pipe holds now; false once it is closed.
bool readAvailable(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            if (out.size() > 2 * kMostOutputKept) {
                out.erase(0, out.size() - kMostOutputKept);
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && errno == EAGAIN;
        }
    }
}

std::string lastLineOf(const std::string& text) {
    const size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) {
        return "";
    }
    const size_t newline = text.rfind('\n', end);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(begin, end + 1 - begin);
}

// Removes prefix from the front of text; false when text does not start
// with it. In prefix, '0' stands for any digit.
bool dropPrefix(std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (prefix[i] == '0' ? !digit : text[i] != prefix[i]) {
            return false;
        }
    }
    text.erase(0, prefix.size());
    return true;
}

std::string stateHome() {
    if (const char* dir = std::getenv("XDG_STATE_HOME"); dir && dir[0] == '/') {
        return dir;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.local/state";
    }
    const passwd* pw = getpwuid(getuid());
    return std::string(pw ? pw->pw_dir : "/tmp") + "/.local/state";
}

}  // namespace

std::string serverLogPath() {
    return stateHome() + "/sonavel/sonavel.log";
}

std::string logLineText(const std::string& line) {
    std::string text = line;
    // A level word is one only after the stamp.
    if (dropPrefix(text, "0000-00-00 00:00:00.000 ")) {
        for (const char* level : {"INFO ", "WARN ", "ERROR "}) {
            if (dropPrefix(text, level)) {
                break;
            }
        }
    }
    return text.empty() ? line : text;
}

ServerControl::ServerControl(std::string programDir, std::string serverName)
    : programDir_(std::move(programDir)), serverName_(std::move(serverName)) {}

std::string ServerControl::webServerPrefix() const {
    return webServerDirOf(programDir_);
}

StartOutcome ServerControl::start(int waitMs) {
    reapChildren();
    StartOutcome outcome;
    int output[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0) {
        output[0] = output[1] = -1;
    }
    // A folder that cannot be made is the server's to report, as it opens the file.
    const std::string logFile = serverLogPath();
    std::error_code ignored;
    std::filesystem::create_directories(logFile.substr(0, logFile.rfind('/')), ignored);
    const pid_t pid = spawnDetached(serverPath(), {"--log-file", logFile}, programDir_, output[1]);
    if (output[1] >= 0) {
        close(output[1]);
    }
    if (pid <= 0) {
        if (output[0] >= 0) {
            close(output[0]);
        }
        outcome.lastLine = serverPath() + " could not be started";
        return outcome;
    }
    outcome.started = true;
    std::string said;
    bool open = output[0] >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int status = 0;
    for (;;) {
        const bool ended = waitpid(pid, &status, WNOHANG) == pid;
        // Once it ended, this reads everything it wrote.
        open = open && readAvailable(output[0], said);
        if (ended) {
            outcome.ended = true;
            outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (said.find(kListening) != std::string::npos || left <= 0) {
            break;
        }
        const int slice = static_cast<int>(std::min<int64_t>(left, 100));
        if (open) {
            pollfd ready{output[0], POLLIN, 0};
            poll(&ready, 1, slice);
        } else {
            sleepMs(slice);
        }
    }
    if (output[0] >= 0) {
        close(output[0]);
    }
    if (!outcome.ended) {
        children_.push_back(pid);
    }
    outcome.lastLine = logLineText(lastLineOf(said));
    if (outcome.lastLine.empty() && outcome.ended) {
        outcome.lastLine = WIFEXITED(status)
                               ? "exit status " + std::to_string(WEXITSTATUS(status))
                               : "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return outcome;
}

pid_t ServerControl::serverPid() {
    reapChildren();
    const pid_t pid = instanceLockHolder(instanceLockPath());
    // The lock file lies in the user's own runtime folder; where that is
    // unset it lies in /tmp, where someone else could hold it.
    return pid > 0 && isOwnProcess(pid) ? pid : 0;
}

void ServerControl::stopServerAndNginx() {
    const std::string prefix = webServerPrefix();
    const pid_t webServer = runningWebServerPid(prefix);
    if (webServer > 0) {
        const pid_t request =
            spawnDetached(programDir_ + "/nginx/" + kWebServerName,
                          {"-p", prefix + "/", "-c", "conf/nginx.conf", "-s", "stop"}, prefix);
        if (request > 0) {
            children_.push_back(request);
        }
    }
    // SIGTERM lets the server close its database and sockets cleanly.
    if (const pid_t server = serverPid(); server > 0) {
        kill(server, SIGTERM);
    }
    if (webServer <= 0) {
        return;
    }
    for (int waited = 0; waited < kWebServerStopWaitMs; waited += 100) {
        if (runningWebServerPid(prefix) != webServer) {
            return;
        }
        sleepMs(100);
    }
    // Asked again, so that a pid that has meanwhile gone to another
    // process is left alone.
    if (runningWebServerPid(prefix) == webServer) {
        kill(webServer, SIGTERM);
    }
}

bool ServerControl::waitUntilStopped(int timeoutMs) {
    for (int waited = 0;; waited += 100) {
        if (!isRunning()) {
            return true;
        }
        if (waited >= timeoutMs) {
            return false;
        }
        sleepMs(100);
    }
}

void ServerControl::reapChildren() {
    std::erase_if(children_, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}
