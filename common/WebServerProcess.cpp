#include "common/WebServerProcess.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "common/Platform.h"

namespace {

// The file an executable link leads to: /proc/<pid>/exe, or our own link.
// Empty when it cannot be read (another user's process, one that ended). A
// program replaced on disk since it started (an upgrade) is the same file.
std::string fileBehind(const std::string& link) {
    char target[PATH_MAX];
    if (!realpath(link.c_str(), target)) {
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            return "";
        }
        target[n] = '\0';
    }
    std::string path = target;
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

}  // namespace

pid_t runningWebServerPid(const std::string& prefix) {
    std::string text;
    if (!readWholeFile(prefix + "/logs/nginx.pid", text)) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (pid <= 0 || pid > INT_MAX || end == text.c_str() || (*end != '\n' && *end != '\0')) {
        return 0;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string name;
    if (!readWholeFile(proc + "/comm", name) || name != std::string(kWebServerName) + "\n") {
        return 0;
    }
    // A process that ended and was not yet reaped has no executable any more.
    const std::string running = fileBehind(proc + "/exe");
    return !running.empty() && running == fileBehind(prefix + "/" + kWebServerName)
               ? static_cast<pid_t>(pid)
               : 0;
}
