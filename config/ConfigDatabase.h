#pragma once
// The tool's ways into the server's database file, through the server's own
// database library. Each call opens the file and closes it again, so the
// running server is never held up for long; a file that fails the server's
// own check is left as it is, for the administrator. Dialog thread.

#include <string>

#include "server/db/DbConnection.h"

// The password a reset gives "admin": the server's first one, whose digest
// is defaultAdminDigest().
inline constexpr const char* kDefaultAdminPassword = "907580";

// Replaces the "admin" account row with the default password; false when
// the database is missing, damaged, has no account table or stays locked
// past busyTimeoutMs.
bool resetAdminPassword(const std::string& dbPath,
                        int busyTimeoutMs = DbConnection::kBusyTimeoutMs);

// Creates the tool's settings table; false (harmless) when it exists, and
// when the database is damaged.
bool createSettingsTable(const std::string& dbPath);
