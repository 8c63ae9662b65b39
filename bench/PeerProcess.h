#pragma once
// A child process that plays the peers of a benchmark, so that the server's
// descriptors, memory and CPU are measured on their own. Forked before any
// thread of the benchmark exists; it and the benchmark talk over one socket
// pair, a line at a time. Used by the benchmark's main thread.

#include <sys/types.h>

#include <string>

class PeerProcess {
public:
    // The child runs run(control) and exits when it returns.
    explicit PeerProcess(void (*run)(int control));
    // Says "quit" and waits for the child.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    void tell(const std::string& command) const;
    // The answer line, or empty when none came within timeoutMs (-1: no limit).
    std::string answer(int timeoutMs) const;
    std::string ask(const std::string& command) const;

private:
    pid_t pid_ = -1;
    int control_ = -1;
};

// One line of a control socket without its line feed; empty at its end.
std::string readLine(int fd);
