/*
 * Wraps the groups table: each call is one statement with bound values, and reads map the groupId,
 * groupName and groupMembers columns through groupAt.
 */
#include "server/db/GroupStore.h"

namespace {

GroupRow groupAt(const QueryResult& rows, long i) {
    return {rows.cell(i, "groupId"), rows.cell(i, "groupName"), rows.cell(i, "groupMembers")};
}

}  // namespace

bool GroupStore::all(std::vector<GroupRow>& out) {
    return db_.queryRows("select * from groups", {}, out, groupAt);
}

bool GroupStore::find(const std::string& groupId, std::optional<GroupRow>& out) {
    return db_.queryOne("select * from groups where groupId=?", {groupId}, out, groupAt);
}

bool GroupStore::add(const std::string& groupId, const std::string& groupName) {
    // groupMembers is not set here, so a new group has no member text until setMembers runs;
    // UNIQUE(groupId) makes a duplicate id fail.
    return db_.exec("insert into groups(groupId, groupName) values(?, ?)", {groupId, groupName});
}

bool GroupStore::remove(const std::string& groupId) {
    return db_.exec("delete from groups where groupId=?", {groupId});
}

bool GroupStore::rename(const std::string& groupId, const std::string& groupName) {
    // An unknown id matches no row and still returns true.
    return db_.exec("update groups set groupName=? where groupId=?", {groupName, groupId});
}

bool GroupStore::setMembers(const std::string& groupId, const std::string& membersText) {
    return db_.exec("update groups set groupMembers=? where groupId=?", {membersText, groupId});
}

bool GroupStore::clear() {
    return db_.exec("delete from groups");
}
