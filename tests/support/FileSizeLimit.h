#pragma once
// Lowers the size of the largest file this process may write, for tests of
// failed writes: a write past it fails with EFBIG (the signal that would
// otherwise end the process is ignored). The old limit comes back when it
// goes. Process-wide: hold it only while nothing else writes past it.

#include <sys/resource.h>

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
};
