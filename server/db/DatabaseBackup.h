#pragma once
// A consistent copy of a database that may be in use: SQLite's online
// backup reads it page by page under its own locks, so the running server
// goes on writing. Any thread.

#include <string>

#include "server/db/DbConnection.h"

// Copies the database at source into target, which is replaced only once a
// whole copy passed SQLite's quick check; the copy is one self-contained
// file (no write-ahead log beside it). Empty on success, else the cause in
// one line.
std::string backupDatabase(const std::string& source, const std::string& target,
                           int busyTimeoutMs = DbConnection::kBusyTimeoutMs);

// How many rows tables "account" and "schedule" hold, for the start line;
// -1 each when the file cannot be read (a fresh folder has no database yet).
struct DatabaseCounts {
    long long accounts = -1;
    long long schedules = -1;
};
DatabaseCounts countRecords(const std::string& path);
