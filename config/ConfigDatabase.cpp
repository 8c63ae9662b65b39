/*
 * Both calls run the server's file check first and give up on any problem it reports, then open
 * their own connection. The reset passes the caller's busy timeout to both steps; table creation
 * passes none.
 */
#include "config/ConfigDatabase.h"

#include "server/db/AccountStore.h"
#include "server/db/DatabaseCheck.h"
#include "server/db/Schema.h"

bool resetAdminPassword(const std::string& dbPath, int busyTimeoutMs) {
    if (!checkDatabaseFile(dbPath, busyTimeoutMs).empty()) {
        return false;
    }
    DbConnection db;
    if (!db.open(dbPath, busyTimeoutMs)) {
        return false;
    }
    AccountStore accounts(db);
    return accounts.resetAdmin(defaultAdminDigest());
}

bool createSettingsTable(const std::string& dbPath) {
    if (!checkDatabaseFile(dbPath).empty()) {
        return false;
    }
    DbConnection db;
    return db.open(dbPath) && createToolSettingsTable(db);
}
