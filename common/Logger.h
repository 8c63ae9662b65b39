#pragma once
// Process-wide log: one record per line on standard output, stamped with
// local time and marked with its level. Under systemd (standard output is the
// journal) the stamp gives way to the journal's own and the level travels as
// a syslog priority prefix. A log file, when set, gets every record as well
// and is rotated by size. Safe to call from any thread.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class Logger {
public:
    enum class Level { Info, Warn, Error };

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Appends every later record to path too; once the file passes maxBytes
    // it becomes path.1 (path.1 becomes path.2, and so on up to keep files).
    // False, with the reason in error, when the file cannot be opened.
    bool addFile(const std::string& path, std::string& error, uint64_t maxBytes = 10 << 20,
                 int keep = 3);

    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Something outside went wrong: bad input, a refusal, a peer's fault.
    void warn(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Our own failure: a write that failed, a disk or start-up fault.
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    void write(Level level, const char* fmt, va_list args);
    void rotateLocked();

    std::mutex mutex_;
    bool journal_;
    FILE* file_ = nullptr;
    std::string filePath_;
    uint64_t fileBytes_ = 0;
    uint64_t maxBytes_ = 0;
    int keep_ = 0;
};

// The one logger of the process.
Logger& gLogger();
