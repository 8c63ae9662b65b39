#pragma once
// The tables of the database file and the first administrator account.
// Whoever owns the connection calls these.

#include <string>

#include "server/db/DbConnection.h"

// The stored digest of the default administrator password: lower-case MD5 hex.
std::string defaultAdminDigest();

// The schema statements, in order, results ignored: on a later start the
// administrator insert and the schedule table fail by design (and are
// logged). A removed administrator comes back with the default password.
void createSchema(DbConnection& db);

// The configuration tool's own settings table; fails when it exists.
bool createToolSettingsTable(DbConnection& db);
