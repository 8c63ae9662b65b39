/*
 * Makes and removes temporary folders and swaps XDG_CONFIG_HOME for the life of a
 * ScopedConfigHome. dir_ is built before the constructor body runs, so its folder exists by the
 * time the variable points at it.
 */
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TempDir::TempDir() {
    char pattern[] = "/tmp/sonavel-test-XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error("mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

void TempDir::allowSearchByOthers() const {
    chmod(path_.c_str(), 0711);
}

ScopedConfigHome::ScopedConfigHome() {
    const char* prev = std::getenv("XDG_CONFIG_HOME");
    hadPrevious_ = prev != nullptr;
    previous_ = prev ? prev : "";
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
}

ScopedConfigHome::~ScopedConfigHome() {
    if (hadPrevious_) {
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}
