/*
 * Wraps Linux facilities: the steady clock, /proc for the executable path and the process list,
 * environment variables and the XDG user-dirs file for folders, posix_spawn for detached children,
 * and rlimit for the open-file limit. Folder lookups fall back step by step and end at the home
 * folder. The home folder itself falls back from $HOME to the password entry and then to /tmp.
 * readWholeFile uses plain reads, so listProcesses can skip processes that end while it reads
 * them.
 */
#include "common/Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace {

std::string homeDir() {
    // An empty HOME counts as unset, as does an empty XDG variable in the folder lookups below.
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid())) {
        return pw->pw_dir;
    }
    return "/tmp";
}

// Value of XDG_DOCUMENTS_DIR in user-dirs.dirs, with $HOME expanded.
std::string documentsFromUserDirs() {
    std::ifstream in(getConfigHome() + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        // A quoted value such as "$HOME/Docs" loses its quotes and then has $HOME replaced, giving
        // the home folder plus /Docs. Only a leading $HOME is expanded, and the first
        // XDG_DOCUMENTS_DIR line wins.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.compare(0, 5, "$HOME") == 0) {
            value = homeDir() + value.substr(5);
        }
        return value;
    }
    return "";
}

}  // namespace

int64_t gettime2() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string getAppDir() {
    char path[4096];
    // readlink does not terminate the text, so its length n builds the string. For /usr/bin/app
    // the result is /usr/bin, and an executable directly under / gives "/".
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string getConfigHome() {
    if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir) {
        return dir;
    }
    return homeDir() + "/.config";
}

std::string getDocumentsDir() {
    if (const char* dir = std::getenv("XDG_DOCUMENTS_DIR"); dir && *dir) {
        return dir;
    }
    std::string fromFile = documentsFromUserDirs();
    return fromFile.empty() ? homeDir() + "/Documents" : fromFile;
}

bool readWholeFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    // A read interrupted by a signal is retried. End of file gives true and any other error gives
    // false; out keeps whatever was read up to that point.
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            return n == 0;
        }
    }
}

std::vector<ProcessInfo> listProcesses() {
    std::vector<ProcessInfo> list;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return list;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        // Only entries whose whole name is a positive decimal number are processes. Names like
        // self or sys stop strtol early and are skipped.
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        std::string dir = std::string("/proc/") + entry->d_name;
        std::string name;
        struct stat st {};
        if (!readWholeFile(dir + "/comm", name) || name.empty() || stat(dir.c_str(), &st) != 0) {
            continue;  // gone meanwhile
        }
        // comm ends with a newline, which is cut here. The owner uid is taken from the /proc/<pid>
        // folder.
        name.erase(std::min(name.find('\n'), name.size()));
        list.push_back({static_cast<pid_t>(pid), st.st_uid, name});
    }
    closedir(proc);
    return list;
}

pid_t spawnDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir, int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is always /dev/null. Descriptors 1 and 2 become copies of outputFd, or
    // /dev/null opened for writing when there is none.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd > 0 && outputFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outputFd, fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    // An ignored SIGPIPE or a blocked stop signal of ours is no business of
    // the program started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (!workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // program is used as a path and is not searched for in PATH; it is also argv[0]. The child
    // inherits this process's environment.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void lowerThreadPriority() {
    // On Linux the nice value belongs to the thread, not the whole process.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

OpenFileLimit raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return {};
    }
    // When the soft limit already equals the hard one, nothing is changed. A refused raise keeps
    // the old values, and a failing getrlimit gives zeros.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return {static_cast<uint64_t>(limit.rlim_cur), static_cast<uint64_t>(limit.rlim_max)};
}
