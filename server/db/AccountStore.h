#pragma once
// Table account: one row per manager account. Database thread.

#include <optional>
#include <string>
#include <vector>

#include "server/db/DbConnection.h"

struct AccountRow {
    std::string userName;
    std::string password;  // the digest text exactly as the client sent it
    std::string role;
    std::string groups;  // "g1,g2," as stored
};

class AccountStore {
public:
    explicit AccountStore(DbConnection& db) : db_(db) {}

    // False only when the statement failed; a missing name leaves out empty.
    bool find(const std::string& userName, std::optional<AccountRow>& out);
    bool all(std::vector<AccountRow>& out);
    // Inserts the account, or overwrites password, role and groups of an
    // existing name.
    bool append(const AccountRow& row);
    bool remove(const std::string& userName);
    bool setGroups(const std::string& userName, const std::string& groups);
    bool setPassword(const std::string& userName, const std::string& digest);
    // The configuration tool's reset: the admin row with the given digest.
    bool resetAdmin(const std::string& digest);

private:
    DbConnection& db_;
};
