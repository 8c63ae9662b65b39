/*
 * Starts test programs with fork and execve, their output sent to files, and reaps them by polling
 * waitpid. spawnWithOutput builds the child's environment and arguments before forking, so the
 * child only redirects and execs. waitPid turns a wait status into an exit code, -2 for any other
 * ending, or -1 while running. ChildProcess keeps pid_ and status_; once status_ is no longer -1,
 * signal, wait and stop leave the process alone and report it. runProgram runs a program to its
 * end inside its own temporary folder, which it removes afterwards.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/FileText.h"

extern char** environ;

namespace {

// Returns the child's pid to the parent, or -1 when fork fails; the child itself never returns
// from here. An empty errPath sends standard error into the output file.
pid_t spawnWithOutput(const std::string& program, const std::vector<std::string>& args,
                      const std::string& outPath, const std::string& errPath,
                      const std::map<std::string, std::string>& env) {
    // The test's own environment first, then env on top, so a key in both gets env's value; a
    // repeated key in environ keeps its later value.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        // An entry with no '=' becomes a key with an empty value, written back as "KEY=".
        merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        merged[k] = v;
    }
    std::vector<std::string> envText;
    for (const auto& [k, v] : merged) {
        envText.push_back(k + "=" + v);
    }
    // envp and argv point into envText and argText, which must stay alive until execve; all are
    // built before fork.
    std::vector<char*> envp;
    for (auto& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // argv[0] is the program path itself.
    std::vector<std::string> argText{program};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // fork and exec rather than posix_spawn, for the one thing the child must
    // do before exec: end with the test, even when the test is killed.
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // The death signal only applies from now on: if the parent already died between fork and
    // prctl, getppid has changed and the child exits instead of running on unwatched.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(127);
    }
    // Its own process group, so that a terminal's Ctrl-C reaches the test only.
    setpgid(0, 0);
    // Standard input is /dev/null, so a child that reads input sees end of file at once.
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        errPath.empty() ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 127 is the exit code of a child that could not set up its files or exec.
    if (in < 0 || out < 0 || err < 0) {
        _exit(127);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails.
    _exit(127);
}

// Polls every 10 ms until the child ends or timeoutMs passes; 0 checks once. Returns the exit code
// and stores it in status, or -1 on time-out with status unchanged.
int waitPid(pid_t pid, int timeoutMs, int& status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
            return status;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= until) {
            // A waitpid error, such as a pid already reaped, returns status as it stands, which is
            // -1 if nothing was recorded.
            return r < 0 ? status : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& outputPath,
                           const std::map<std::string, std::string>& env)
    : outputPath_(outputPath) {
    // Standard error goes into the same file, so output() shows both streams.
    pid_ = spawnWithOutput(program, args, outputPath, "", env);
}

ChildProcess::~ChildProcess() {
    stop();
}

void ChildProcess::signal(int sig) {
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, sig);
    }
}

int ChildProcess::wait(int timeoutMs) {
    if (pid_ <= 0 || status_ != -1) {
        return status_;
    }
    return waitPid(pid_, timeoutMs, status_);
}

// After SIGKILL it waits up to 5 s more; if that also runs out, status_ stays -1.
int ChildProcess::stop(int timeoutMs) {
    if (pid_ <= 0 || status_ != -1) {
        return status_;
    }
    signal(SIGTERM);
    if (wait(timeoutMs) == -1) {
        signal(SIGKILL);
        wait(5000);
    }
    return status_;
}

std::string ChildProcess::output() const {
    // Reread from the file on every call, so it includes whatever the child has written since the
    // last call.
    return readFile(outputPath_);
}

// Rereads the whole file every 50 ms and searches from offset; an offset past the current end
// finds nothing yet rather than failing. Example: output "ready\n", text "ready", offset 0 gives
// 5, which the next call can pass as offset to find a later occurrence.
size_t ChildProcess::waitForText(const std::string& text, int timeoutMs, size_t offset) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string out = output();
        const size_t at = offset <= out.size() ? out.find(text, offset) : std::string::npos;
        if (at != std::string::npos) {
            return at + text.size();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// status stays -1 when the folder cannot be made or fork fails, and is set to -1 when the program
// is killed after timeoutMs; otherwise it is the exit code or -2.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeoutMs) {
    char dir[] = "/tmp/sonavel-run-XXXXXX";
    RunResult result;
    if (!mkdtemp(dir)) {
        return result;
    }
    const std::string out = std::string(dir) + "/out";
    const std::string err = std::string(dir) + "/err";
    const pid_t pid = spawnWithOutput(program, args, out, err, env);
    if (pid > 0 && waitPid(pid, timeoutMs, result.status) == -1) {
        kill(pid, SIGKILL);
        waitPid(pid, 5000, result.status);
        // Forced to -1 so a time-out reads the same whatever the reaping after SIGKILL recorded.
        result.status = -1;
    }
    result.out = readFile(out);
    result.err = readFile(err);
    // The folder can only be removed once both files are gone.
    unlink(out.c_str());
    unlink(err.c_str());
    rmdir(dir);
    return result;
}
