#pragma once
// Table groups: one row per group of endpoints. Database thread.

#include <optional>
#include <string>
#include <vector>

#include "server/db/DbConnection.h"

struct GroupRow {
    std::string groupId;
    std::string groupName;
    std::string members;  // stored text: a compact JSON array and a line feed, or empty
};

class GroupStore {
public:
    explicit GroupStore(DbConnection& db) : db_(db) {}

    bool all(std::vector<GroupRow>& out);
    // False only when the statement failed; a missing id leaves out empty.
    bool find(const std::string& groupId, std::optional<GroupRow>& out);
    // Fails on an id that is already there.
    bool add(const std::string& groupId, const std::string& groupName);
    bool remove(const std::string& groupId);
    bool rename(const std::string& groupId, const std::string& groupName);
    bool setMembers(const std::string& groupId, const std::string& membersText);
    bool clear();

private:
    DbConnection& db_;
};
