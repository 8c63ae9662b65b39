// Stands in for the server in the tool's tests: holds this user's instance
// lock as the server does, prints its one argument (else a listening line)
// and idles until a signal ends it. A second copy says so and ends with 1.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "common/InstanceLock.h"

int main(int argc, char** argv) {
    // As the server: a reader that went away (the tool that watched the
    // start) costs a line, not the process.
    signal(SIGPIPE, SIG_IGN);
    const int fd = open(instanceLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::puts("app ALREADY_EXISTS");
        return 1;
    }
    std::puts(argc > 1 ? argv[1]
                       : "2026-12-12 20:00:00.123 INFO sonavel 0.0.0 listening on port 0");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
