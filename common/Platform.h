#pragma once
// The few operating-system facilities both programs need, behind one header.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Milliseconds of a monotonic clock; only differences mean anything.
int64_t gettime2();

// Folder of the running executable, without a trailing separator.
std::string getAppDir();

// Lowers the calling thread's scheduling priority, for background work that
// must not take the CPU from the network thread. Best effort.
void lowerThreadPriority();

struct OpenFileLimit {
    uint64_t soft = 0;  // in force
    uint64_t hard = 0;  // the most the soft limit may be raised to
};
// Raises the soft limit of open files to the hard limit, so that a server
// holds as many connections as the system lets it. Gives the limits in force
// afterwards: soft stays where it was when the raise is refused.
OpenFileLimit raiseOpenFileLimit();

// Whether an ordinary file (not a folder) exists at path.
bool isRegularFile(const std::string& path);

// $XDG_CONFIG_HOME, else ~/.config.
std::string getConfigHome();
// The user's Documents folder (XDG user dirs), else ~/Documents.
std::string getDocumentsDir();

struct ProcessInfo {
    pid_t pid;
    uid_t uid;
    std::string name;  // as in /proc/<pid>/comm
};
std::vector<ProcessInfo> listProcesses();

// Reads a whole file into out with plain reads; false when it cannot be
// opened or a read fails, as reads of /proc/<pid> do once the process is
// gone (where a stream would throw).
bool readWholeFile(const std::string& path, std::string& out);

// Starts program with args in workDir and does not wait for it. Standard
// input is /dev/null; standard output and error go to outputFd when one is
// given, else to /dev/null. The child starts with every signal at its
// default and none blocked, whatever the caller ignores or blocks. Returns
// the child's pid, or -1.
pid_t spawnDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir, int outputFd = -1);
