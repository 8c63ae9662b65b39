#pragma once
// Database files as the server leaves them, for tests of what it does with
// one that went bad. Test thread.

#include <string>

// The server's schema and a few thousand group rows, written the way the
// server writes (WAL, closed cleanly), then the header of its last page
// overwritten: the file opens, and SQLite's quick check finds the damage.
void writeDamagedDatabase(const std::string& path);
