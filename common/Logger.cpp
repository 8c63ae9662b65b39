/*
 * Formats each record once and escapes control characters so it stays on one line. Under one mutex
 * it writes the record to standard output and, when set, to a log file that is rotated by size.
 * When standard output is the journal, the time stamp is dropped and a syslog priority prefix is
 * added; otherwise the line carries local time to the millisecond. Journal detection happens once,
 * when gLogger builds the logger on first use.
 */
#include "common/Logger.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* levelWord(Logger::Level level) {
    switch (level) {
        case Logger::Level::Warn:
            return "WARN";
        case Logger::Level::Error:
            return "ERROR";
        case Logger::Level::Info:
            break;
    }
    return "INFO";
}

// The syslog priority the journal reads from a "<N>" line prefix.
int journalPriority(Logger::Level level) {
    // Warn maps to 4 and Error to 3, and Info falls through to 6, the syslog warning, error and
    // informational priorities.
    switch (level) {
        case Logger::Level::Warn:
            return 4;
        case Logger::Level::Error:
            return 3;
        case Logger::Level::Info:
            break;
    }
    return 6;
}

// Standard output is the journal when systemd says so for this very file:
// $JOURNAL_STREAM names its device and inode, which a redirection changes.
bool stdoutIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long dev = 0, ino = 0;
    struct stat out {};
    // False when the variable is unset or does not parse, or when standard output is no longer the
    // stream it names.
    return stream && std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 &&
           fstat(fileno(stdout), &out) == 0 && out.st_dev == dev && out.st_ino == ino;
}

std::string stampNow() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // n is the length strftime wrote, so the milliseconds are appended after the seconds; tv_usec
    // 123456 becomes ".123".
    std::snprintf(text + n, sizeof text - n, ".%03ld", static_cast<long>(tv.tv_usec / 1000));
    return text;
}

// A record is one line: a control character in a text from a peer (a line
// feed in a command name) must not start a line that looks like our own.
void escapeControls(std::string& text) {
    // out stays empty until the first control character, and then takes the text before it. Text
    // without control characters is left untouched. For example, "a\nb" becomes "a\x0ab", and a
    // DEL byte becomes "\x7f".
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7f) {
            if (!out.empty()) {
                out += static_cast<char>(c);
            }
            continue;
        }
        if (out.empty()) {
            out.assign(text, 0, i);
        }
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
    if (!out.empty()) {
        text.swap(out);
    }
}

}  // namespace

Logger::Logger() : journal_(stdoutIsJournal()) {}

Logger::~Logger() {
    if (file_) {
        std::fclose(file_);
    }
}

bool Logger::addFile(const std::string& path, std::string& error, uint64_t maxBytes, int keep) {
    // "a" appends, and glibc's "e" opens the file close-on-exec. The file is opened before the
    // lock is taken, so a failure leaves the current file in place.
    FILE* f = std::fopen(path.c_str(), "ae");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) {
        std::fclose(file_);
    }
    file_ = f;
    filePath_ = path;
    // An existing file's size counts toward maxBytes, so appending to a large file can rotate it
    // at the next record.
    fileBytes_ = fstat(fileno(f), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    maxBytes_ = maxBytes;
    keep_ = keep;
    return true;
}

void Logger::rotateLocked() {
    std::fclose(file_);
    file_ = nullptr;
    // With keep = 3: path.2 becomes path.3, then path.1 becomes path.2, then path becomes path.1;
    // the old path.3 is replaced by the rename. With keep = 0 the file is deleted instead.
    for (int i = keep_ - 1; i >= 1; --i) {
        std::rename((filePath_ + "." + std::to_string(i)).c_str(),
                    (filePath_ + "." + std::to_string(i + 1)).c_str());
    }
    if (keep_ >= 1) {
        std::rename(filePath_.c_str(), (filePath_ + ".1").c_str());
    } else {
        std::remove(filePath_.c_str());
    }
    // A file that cannot be opened again leaves standard output alone.
    file_ = std::fopen(filePath_.c_str(), "ae");
    fileBytes_ = 0;
}

void Logger::write(Level level, const char* fmt, va_list args) {
    // Format outside the lock; only the write is serialised.
    char small[512];
    va_list again;
    va_copy(again, args);
    // vsnprintf consumes args, so the copy made above is what the second pass formats from. A
    // negative length means formatting failed, and the raw format string is logged instead.
    const int len = std::vsnprintf(small, sizeof small, fmt, args);
    std::string text = len < 0 ? fmt : small;
    // A record of 512 characters or more is formatted again into a string of exact size. The extra
    // byte holds the terminator and is then cut off.
    if (len >= static_cast<int>(sizeof small)) {
        text.resize(static_cast<size_t>(len) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<size_t>(len));
    }
    va_end(again);
    escapeControls(text);
    const std::string stamped = stampNow() + " " + levelWord(level) + " " + text + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    if (journal_) {
        std::fprintf(stdout, "<%d>%s %s\n", journalPriority(level), levelWord(level), text.c_str());
    } else {
        std::fputs(stamped.c_str(), stdout);
    }
    std::fflush(stdout);
    if (file_) {
        std::fputs(stamped.c_str(), file_);
        std::fflush(file_);
        fileBytes_ += stamped.size();
        // The check follows the write, so a file can pass maxBytes by up to one record before it
        // is rotated.
        if (fileBytes_ >= maxBytes_) {
            rotateLocked();
        }
    }
}

// Shared by the four entry points; log and info both write at Info level.
#define SONAVEL_LOG_AT(level) \
    va_list args;             \
    va_start(args, fmt);      \
    write(level, fmt, args);  \
    va_end(args)

void Logger::log(const char* fmt, ...) {
    SONAVEL_LOG_AT(Level::Info);
}

void Logger::info(const char* fmt, ...) {
    SONAVEL_LOG_AT(Level::Info);
}

void Logger::warn(const char* fmt, ...) {
    SONAVEL_LOG_AT(Level::Warn);
}

void Logger::error(const char* fmt, ...) {
    SONAVEL_LOG_AT(Level::Error);
}

Logger& gLogger() {
    // A function-local static is built on the first call, and that initialisation is thread-safe
    // in C++11 and later.
    static Logger logger;
    return logger;
}
