#include "server/host/NginxCompanion.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/Logger.h"
#include "common/Platform.h"
#include "common/TextUtil.h"
#include "common/WebServerProcess.h"

// The template, carried inside the executable (generated from nginx.conf.in).
extern const char kNginxTemplate[];

namespace {

constexpr const char* kNginxName = kWebServerName;
// What is kept of the web server's first words; a failing start says a few lines.
constexpr size_t kMostOutputKept = 64 * 1024;

// The line that says why the web server did not start: nginx's first
// "[emerg]" line, else its last line, else how its first process ended.
std::string whyNotStarted(const std::string& said, int status) {
    std::string last;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[emerg]") != std::string::npos) {
            return line;
        }
        if (!line.empty()) {
            last = line;
        }
    }
    if (!last.empty()) {
        return last;
    }
    return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                             : "ended by signal " + std::to_string(WTERMSIG(status));
}

// nginx daemonises and its first process exits at once: with 0 once the web
// server runs, else after saying why on its standard error (output). Reaped
// here, so that it does not linger as a zombie, and a failure logged.
void awaitFirstProcess(pid_t pid, int output) {
    std::string said;
    bool open = output >= 0;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, open ? WNOHANG : 0);
        if (ended < 0 && errno != EINTR) {
            break;  // reaped elsewhere; nothing to tell
        }
        // After the end, this is everything it wrote.
        while (open) {
            char buffer[1024];
            const ssize_t n = read(output, buffer, sizeof buffer);
            if (n > 0 && said.size() < kMostOutputKept) {
                said.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                open = false;
            } else if (n < 0) {
                break;
            }
        }
        if (ended == pid) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                gLogger().error("web server did not start: %s",
                                whyNotStarted(said, status).c_str());
            }
            break;
        }
        if (open) {
            pollfd ready{output, POLLIN, 0};
            poll(&ready, 1, 100);
        }
    }
    if (output >= 0) {
        close(output);
    }
}

// nginx quotes: a backslash or double quote inside the quoted root must be
// escaped, or a folder name containing one would break the configuration.
std::string quoteForNginx(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The workers serve nothing from a folder they cannot reach, and nginx would
// only say so request by request in its own log.
void reportClosedFolder(const WorkerAccount& workers, const std::string& docRoot) {
    const std::string closed = firstFolderClosedTo(workers, docRoot);
    if (!closed.empty()) {
        gLogger().warn(
            "web server: its workers run as %s, who may not enter %s, so nothing in %s can be "
            "served; set DocDir to a folder they can reach (for example /srv/sonavel) or give "
            "others search permission on %s (chmod o+x)",
            workers.user.c_str(), closed.c_str(), docRoot.c_str(), closed.c_str());
    }
}

}  // namespace

std::string nginxPrefix() {
    return getAppDir() + "/nginx";
}

std::string consoleDir() {
    return getAppDir() + "/web";
}

std::string nginxConfText(const std::string& docRoot, uint16_t port, uint16_t webSocketPort,
                          const std::optional<WorkerAccount>& workers,
                          const std::string& consoleRoot) {
    std::string text = kNginxTemplate;
    // The ports go in first so that a folder name containing "$SRVPORT" is
    // left as it is.
    strReplace(text, "$SRVPORT", int2stringA(port));
    strReplace(text, "$WSPORT", int2stringA(webSocketPort));
    strReplace(text, "$WEBROOT", quoteForNginx(consoleRoot));
    strReplace(text, "$DOCROOT", quoteForNginx(docRoot));
    if (workers) {
        text = "user " + workers->user + " " + workers->group + ";\n" + text;
    }
    return text;
}

bool dump_nginx_conf(const std::string& docRoot, uint16_t port, uint16_t webSocketPort,
                     const std::optional<WorkerAccount>& workers, const std::string& prefix) {
    std::ofstream out(prefix + "/conf/nginx.conf", std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out << nginxConfText(docRoot, port, webSocketPort, workers);
    out.close();
    return !out.fail();
}

bool startNginx(const std::string& docRoot, uint16_t port, uint16_t webSocketPort,
                const std::string& prefix) {
    std::optional<WorkerAccount> workers;
    if (geteuid() == 0) {
        workers = findWorkerAccount();
        if (!workers) {
            gLogger().error(
                "web server not started: its workers never run as root, and there is no user "
                "\"nobody\" to run them as");
            return true;
        }
        reportClosedFolder(*workers, docRoot);
    }
    // The folders the build made; recreated in case the program folder was
    // copied without them (nginx needs logs/ before it reads its settings).
    mkdir(prefix.c_str(), 0755);
    const std::string link = prefix + "/" + kNginxName;
    if (prefix != nginxPrefix() &&
        symlink((nginxPrefix() + "/" + kNginxName).c_str(), link.c_str()) != 0 && errno != EEXIST) {
        gLogger().error("%s could not be made: %s", link.c_str(), std::strerror(errno));
    }
    mkdir((prefix + "/conf").c_str(), 0755);
    mkdir((prefix + "/logs").c_str(), 0755);
    const std::string conf = prefix + "/conf/nginx.conf";
    std::remove(conf.c_str());
    if (!dump_nginx_conf(docRoot, port, webSocketPort, workers, prefix)) {
        gLogger().error("dump_nginx_conf failed");
        return false;
    }
    // Its standard output and error come to us; what it says before it
    // daemonises is why it did not start.
    int output[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0) {
        output[0] = output[1] = -1;
    }
    pid_t pid = spawnDetached(prefix + "/" + kNginxName,
                              {"-p", prefix + "/", "-c", "conf/nginx.conf"}, prefix, output[1]);
    if (output[1] >= 0) {
        close(output[1]);
    }
    if (pid < 0) {
        gLogger().error("%s/%s could not be started", prefix.c_str(), kNginxName);
        if (output[0] >= 0) {
            close(output[0]);
        }
        return true;
    }
    // The server does not wait for it. The helper starts with every signal
    // blocked: stop requests are the main thread's.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread([pid, fd = output[0]] { awaitFirstProcess(pid, fd); }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
}
