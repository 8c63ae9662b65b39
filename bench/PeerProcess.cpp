#include "bench/PeerProcess.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

PeerProcess::PeerProcess(void (*run)(int control)) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        run(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    control_ = fds[0];
}

PeerProcess::~PeerProcess() {
    tell("quit");
    close(control_);
    waitpid(pid_, nullptr, 0);
}

void PeerProcess::tell(const std::string& command) const {
    const std::string text = command + "\n";
    if (write(control_, text.data(), text.size()) < 0) {
        std::perror("control");
    }
}

std::string PeerProcess::answer(int timeoutMs) const {
    pollfd p{control_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
        return "";
    }
    return readLine(control_);
}

std::string PeerProcess::ask(const std::string& command) const {
    tell(command);
    return answer(-1);
}

std::string readLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    return line;
}
