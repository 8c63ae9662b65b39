#include "server/db/GroupStore.h"

bool GroupStore::all(std::vector<GroupRow>& out) {
    out.clear();
    QueryResult rows;
    if (!db_.query("select * from groups", rows)) {
        return false;
    }
    for (long i = 0; i < static_cast<long>(rows.rowCount()); ++i) {
        out.push_back(
            {rows.cell(i, "groupId"), rows.cell(i, "groupName"), rows.cell(i, "groupMembers")});
    }
    return true;
}

bool GroupStore::find(const std::string& groupId, std::optional<GroupRow>& out) {
    out.reset();
    QueryResult rows;
    if (!db_.query("select * from groups where groupId=?", rows, {groupId})) {
        return false;
    }
    if (rows.rowCount() > 0) {
        out = GroupRow{rows.cell(0, "groupId"), rows.cell(0, "groupName"),
                       rows.cell(0, "groupMembers")};
    }
    return true;
}

bool GroupStore::add(const std::string& groupId, const std::string& groupName) {
    return db_.exec("insert into groups(groupId, groupName) values(?, ?)", {groupId, groupName});
}

bool GroupStore::remove(const std::string& groupId) {
    return db_.exec("delete from groups where groupId=?", {groupId});
}

bool GroupStore::rename(const std::string& groupId, const std::string& groupName) {
    return db_.exec("update groups set groupName=? where groupId=?", {groupName, groupId});
}

bool GroupStore::setMembers(const std::string& groupId, const std::string& membersText) {
    return db_.exec("update groups set groupMembers=? where groupId=?", {membersText, groupId});
}

bool GroupStore::clear() {
    return db_.exec("delete from groups");
}
