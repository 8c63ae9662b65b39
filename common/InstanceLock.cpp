/*
 * Finds the per-user lock file and the process holding it. The holder is found by matching the
 * file's device and inode against the flock entries the kernel lists in /proc/locks.
 */
#include "common/InstanceLock.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kInstanceName = "{71FEF2B5-C5B3-4106-A73A-7FDF6AE1EF44}";

}  // namespace

std::string instanceLockPath() {
    // $XDG_RUNTIME_DIR is used only when set and non-empty; otherwise the shared /tmp is used with
    // the uid in the name, which keeps users apart.
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
        return std::string(dir) + "/" + kInstanceName + ".lock";
    }
    return std::string("/tmp/") + kInstanceName + "-" + std::to_string(getuid()) + ".lock";
}

pid_t instanceLockHolder(const std::string& path) {
    struct stat file {};
    // When the file does not exist, no process can hold the lock.
    if (stat(path.c_str(), &file) != 0) {
        return 0;
    }
    // Read from the kernel's table rather than by trying the lock, which for
    // a moment would keep a starting server from taking it.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind) || kind != "FLOCK") {
            continue;
        }
        // After the number and kind, a line gives the mode, the access, the pid and
        // major:minor:inode, with device numbers in hex. For example, "1: FLOCK ADVISORY WRITE
        // 1234 08:02:131 0 EOF" yields pid 1234 and device 8:2, inode 131.
        fields >> mode >> access >> pid >> where;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 &&
            inode == file.st_ino && makedev(major, minor) == file.st_dev && pid > 0) {
            return static_cast<pid_t>(pid);
        }
    }
    return 0;
}
