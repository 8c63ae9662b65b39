/*
 * Sets up a private web server prefix for one test and finds, stops and reaps the web server
 * processes tied to it by reading /proc. liveNginx lists every live process named tervik-nginx
 * with its parent pid and command line. mastersOf picks those whose command line holds the prefix
 * followed by a slash, withWorkers adds their direct children, and terminate sends SIGTERM and
 * reaps. stop repeats this until no master is left, and endStrays applies the same steps to
 * servers whose test folder no longer exists.
 */
#include "tests/host/NginxTestPrefix.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "common/Platform.h"

namespace {

struct NginxProcess {
    pid_t pid;
    pid_t ppid;
    std::string cmdline;  // NULs turned into spaces
};

std::vector<NginxProcess> liveNginx() {
    std::vector<NginxProcess> found;
    for (const ProcessInfo& p : listProcesses()) {
        if (p.name != "tervik-nginx") {
            continue;
        }
        std::string dir = "/proc/" + std::to_string(p.pid);
        std::ifstream statFile(dir + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        // The name in /proc/<pid>/stat sits in parentheses and may itself hold a ')', so the last
        // one is searched; skipping ") " leaves the state letter, then the parent pid.
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(paren + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        // Zombies are dropped so that an exited master does not keep stop looping; the
        // non-blocking waitpid reaps it only when it is our child.
        if (state == 'Z') {
            waitpid(p.pid, nullptr, WNOHANG);  // ours, if we are its subreaper
            continue;
        }
        std::ifstream cmdFile(dir + "/cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(cmdFile)),
                            std::istreambuf_iterator<char>());
        // /proc cmdline separates arguments with NULs; spaces let the prefix be searched as plain
        // text.
        for (char& c : cmdline) {
            c = c == '\0' ? ' ' : c;
        }
        found.push_back({p.pid, ppid, cmdline});
    }
    return found;
}

// Masters show their prefix in their command line; workers are their children.
std::set<pid_t> mastersOf(const std::vector<NginxProcess>& all, const std::string& prefix) {
    std::set<pid_t> masters;
    for (const NginxProcess& p : all) {
        // The trailing slash keeps prefix /x/nginx from matching a command line under /x/nginx2/.
        if (p.cmdline.find(prefix + "/") != std::string::npos) {
            masters.insert(p.pid);
        }
    }
    return masters;
}

std::set<pid_t> withWorkers(const std::vector<NginxProcess>& all, const std::set<pid_t>& masters) {
    std::set<pid_t> pids = masters;
    for (const NginxProcess& p : all) {
        // Only direct children count, judged by the parent pid read from stat.
        if (masters.count(p.ppid)) {
            pids.insert(p.pid);
        }
    }
    return pids;
}

void terminate(const std::set<pid_t>& pids) {
    for (pid_t pid : pids) {
        kill(pid, SIGTERM);
    }
    // The 20 ms pause gives the processes time to exit before the non-blocking waitpid; any still
    // alive are found again by the next round of stop.
    usleep(20000);
    for (pid_t pid : pids) {
        waitpid(pid, nullptr, WNOHANG);
    }
}

}  // namespace

NginxTestPrefix::NginxTestPrefix(const std::string& programDir) : path_(programDir + "/nginx") {
    // Daemonised web servers become our children, so that we can reap them
    // rather than leave zombies named tervik-nginx behind.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::filesystem::create_directories(path_ + "/conf");
    std::filesystem::create_directories(path_ + "/logs");
    // create_symlink throws if the link already exists, so each object needs a fresh programDir.
    std::filesystem::create_symlink(SONAVEL_NGINX, path_ + "/tervik-nginx");
}

NginxTestPrefix::~NginxTestPrefix() {
    stop();
}

void NginxTestPrefix::stop() {
    // At most 500 rounds with a 20 ms pause each, about ten seconds, after which stop returns even
    // if masters remain.
    for (int i = 0; i < 500; ++i) {
        std::vector<NginxProcess> all = liveNginx();
        std::set<pid_t> masters = mastersOf(all, path_);
        if (masters.empty()) {
            return;
        }
        terminate(withWorkers(all, masters));
    }
}

// Unlike withWorkers, the masters themselves are left out of the result.
std::vector<pid_t> NginxTestPrefix::workers() const {
    std::vector<NginxProcess> all = liveNginx();
    std::set<pid_t> masters = mastersOf(all, path_);
    std::vector<pid_t> pids;
    for (const NginxProcess& p : all) {
        if (masters.count(p.ppid)) {
            pids.push_back(p.pid);
        }
    }
    return pids;
}

void NginxTestPrefix::endStrays() {
    const std::string testRoot = "/tmp/sonavel-test-";
    std::vector<NginxProcess> all = liveNginx();
    std::set<pid_t> strays;
    for (const NginxProcess& p : all) {
        size_t at = p.cmdline.find(testRoot);
        if (at == std::string::npos) {
            continue;
        }
        // The folder runs from the test root to the next slash, so
        // "/tmp/sonavel-test-abc/nginx/conf" gives "/tmp/sonavel-test-abc"; with no slash after
        // it, substr takes the rest of the command line.
        std::string folder = p.cmdline.substr(at, p.cmdline.find('/', at + testRoot.size()) - at);
        if (!std::filesystem::exists(folder)) {
            strays.insert(p.pid);
        }
    }
    if (!strays.empty()) {
        // Strays are handled as masters so that their workers are ended with them.
        terminate(withWorkers(all, strays));
    }
}
