#pragma once
// The check a database file passes before the server writes to it: it can
// be read and written, it is a database, and its pages pass SQLite's quick
// check. Made on a read-only connection, so that a damaged file is left
// exactly as it was for the administrator. Any thread.

#include <string>

#include "server/db/DbConnection.h"

// Empty when path is sound, or missing (the server creates it); otherwise
// the cause in one line, such as "file is not a database", the first finding
// of the quick check, or "database is locked" when another process keeps it
// past busyTimeoutMs.
std::string checkDatabaseFile(const std::string& path,
                              int busyTimeoutMs = DbConnection::kBusyTimeoutMs);
