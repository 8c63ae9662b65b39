/*
 * Writes one upload into a freshly created partial file and then renames it to its final name, and
 * places copies of stored files the same way. Both take their names from newPartialPath, which
 * joins the process id with a process-wide counter, so two partial files of one process never
 * share a name. A FileContext is opened, written and closed, and then verified and finished.
 * Anything not finished is unlinked by discard or the destructor.
 */
#include "server/core/FileContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "server/core/UploadKey.h"

namespace {

// Atomic, so callers on different threads each take a distinct number.
std::atomic<uint64_t> partialSerial{0};

std::string newPartialPath(const std::string& partialDir) {
    return partialDir + "/" + std::to_string(::getpid()) + "-" + std::to_string(partialSerial++) +
           ".part";
}

bool syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // fsync is tried only on a descriptor that opened; a failed open counts as not synced.
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return synced;
}

}  // namespace

bool placeStoredCopy(const std::string& source, const std::string& partialDir,
                     const std::string& target) {
    const std::string partial = newPartialPath(partialDir);
    bool made = ::link(source.c_str(), partial.c_str()) == 0;
    if (!made) {
        std::error_code error;
        // The error_code overload reports failure as false instead of throwing, and the copy
        // counts only once it is synced.
        made = std::filesystem::copy_file(source, partial, error) && syncFile(partial);
    }
    // The rename is the single step that changes target. On any failure the partial name is
    // unlinked, which leaves source untouched even when the partial was a link to it.
    if (made && std::rename(partial.c_str(), target.c_str()) == 0) {
        return true;
    }
    ::unlink(partial.c_str());
    return false;
}

FileContext::FileContext(std::string fileKey, std::string partialDir, std::string filePath)
    : fileKey(std::move(fileKey)),
      filePath(std::move(filePath)),
      partialDir_(std::move(partialDir)) {}

FileContext::~FileContext() {
    discard();
}

void FileContext::discard() {
    // Removed before it is closed, so that whoever sees the descriptor go
    // sees the file gone too.
    if (!finished_ && !partialPath_.empty()) {
        ::unlink(partialPath_.c_str());
        partialPath_.clear();
    }
    close();
}

bool FileContext::open() {
    close();
    // A new name each time, made exclusively: whatever already lies there,
    // link or file, is never opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = newPartialPath(partialDir_);
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            partialPath_ = std::move(path);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool FileContext::write(const uint8_t* bytes, size_t length) {
    if (fd_ < 0) {
        return false;
    }
    while (length > 0) {
        const ssize_t n = ::write(fd_, bytes, length);
        // A write interrupted by a signal is retried. Short writes advance the pointer and loop
        // for the rest.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (n <= 0) {
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void FileContext::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool FileContext::verify() const {
    return !partialPath_.empty() && verifyUploadKey(fileKey, partialPath_);
}

bool FileContext::finish() {
    // Calling finish again after a success returns true again. With no partial file it returns
    // false.
    if (partialPath_.empty() || finished_) {
        return finished_;
    }
    // rename replaces a link at filePath itself, never what it points to.
    finished_ = syncFile(partialPath_) && std::rename(partialPath_.c_str(), filePath.c_str()) == 0;
    return finished_;
}
