#pragma once
// The tables of the database file and the first administrator account.
// Whoever owns the connection calls these.

#include <string>

#include "server/db/DbConnection.h"

// The stored digest of the default administrator password: lower-case MD5 hex.
std::string defaultAdminDigest();

// The schema statements, in order; what exists is left as it is, so a later
// start logs nothing. A removed administrator comes back with the default
// password.
void createSchema(DbConnection& db);

// The configuration tool's own settings table; fails when it exists.
bool createToolSettingsTable(DbConnection& db);
