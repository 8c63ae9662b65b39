#pragma once
// The lock file that keeps one server per user. The server holds an
// exclusive flock on it for its whole life, so its holder is this user's own
// server, not just any process that happens to be called "sonavel".

#include <sys/types.h>

#include <string>

// $XDG_RUNTIME_DIR/{71FEF2B5-...}.lock, else /tmp/{71FEF2B5-...}-<uid>.lock.
std::string instanceLockPath();

// The pid of the process that holds the lock, 0 when none does.
pid_t instanceLockHolder(const std::string& path = instanceLockPath());
