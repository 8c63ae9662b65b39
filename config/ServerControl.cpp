#include "config/ServerControl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

// The server's log line that says it is up.
constexpr const char* kListening = " listening on port ";
// What is kept of a start's output: its last line is what matters.
constexpr size_t kMostOutputKept = 64 * 1024;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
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

// The server's log stamps each line "2024-05-06 07:08:09.123 " and marks
// its level ("INFO ", "WARN ", "ERROR ").
std::string withoutTimeStamp(const std::string& line) {
    static const std::string shape = "0000-00-00 00:00:00.000 ";
    if (line.size() <= shape.size()) {
        return line;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) {
            return line;
        }
    }
    const std::string text = line.substr(shape.size());
    for (const char* level : {"INFO ", "WARN ", "ERROR "}) {
        if (text.rfind(level, 0) == 0) {
            return text.substr(std::strlen(level));
        }
    }
    return text;
}

}  // namespace

bool isServerRunning(const std::vector<ProcessInfo>& processes, const std::string& serverName) {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const ProcessInfo& p) { return lowerCase(p.name) == serverName; });
}

std::vector<pid_t> processesToStop(const std::vector<ProcessInfo>& processes,
                                   const std::string& name, uid_t uid) {
    std::vector<pid_t> pids;
    for (const auto& p : processes) {
        if (p.uid == uid && lowerCase(p.name) == name) {
            pids.push_back(p.pid);
        }
    }
    return pids;
}

ServerControl::ServerControl(std::string programDir, std::string serverName, std::string nginxName)
    : programDir_(std::move(programDir)),
      serverName_(std::move(serverName)),
      nginxName_(std::move(nginxName)) {}

StartOutcome ServerControl::start(int waitMs) {
    reapChildren();
    StartOutcome outcome;
    int output[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0) {
        output[0] = output[1] = -1;
    }
    const pid_t pid = spawnDetached(serverPath(), {}, programDir_, output[1]);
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
    outcome.lastLine = withoutTimeStamp(lastLineOf(said));
    if (outcome.lastLine.empty() && outcome.ended) {
        outcome.lastLine = WIFEXITED(status)
                               ? "exit status " + std::to_string(WEXITSTATUS(status))
                               : "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return outcome;
}

bool ServerControl::isRunning() {
    reapChildren();
    return isServerRunning(listProcesses(), serverName_);
}

void ServerControl::stopServerAndNginx() {
    std::string prefix = programDir_ + "/nginx";
    pid_t pid = spawnDetached(prefix + "/" + nginxName_,
                              {"-p", prefix + "/", "-c", "conf/nginx.conf", "-s", "stop"}, prefix);
    if (pid > 0) {
        children_.push_back(pid);
    }
    sleepMs(500);
    killProcessByName(serverName_);
    killProcessByName(nginxName_);
}

int ServerControl::killProcessByName(const std::string& name) {
    int count = 0;
    for (pid_t pid : processesToStop(listProcesses(), name, getuid())) {
        // SIGTERM lets the server close its database and sockets cleanly.
        if (kill(pid, SIGTERM) == 0) {
            ++count;
        }
    }
    return count;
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
