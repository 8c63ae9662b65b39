#include "server/host/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/InstanceLock.h"
#include "common/Logger.h"

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string SingleInstance::lockPath() {
    return instanceLockPath();
}

bool SingleInstance::acquire() {
    if (fd_ >= 0) {
        return true;
    }
    const std::string path = lockPath();
    // Close-on-exec: the web server started later must not inherit the lock,
    // or it would keep the server from ever starting again while it runs.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        gLogger().warn("single-instance lock %s: %s", path.c_str(), std::strerror(errno));
        return true;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        close(fd);
        if (err == EWOULDBLOCK) {
            return false;
        }
        gLogger().warn("single-instance lock %s: %s", path.c_str(), std::strerror(err));
        return true;
    }
    fd_ = fd;
    return true;
}
