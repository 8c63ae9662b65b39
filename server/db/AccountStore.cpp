/*
 * Maps each AccountStore call onto one or two statements on table account through db_, returning
 * whether they succeeded. accountAt turns a result row into an AccountRow by column name, so the
 * column order of select * does not matter.
 */
#include "server/db/AccountStore.h"

namespace {

AccountRow accountAt(const QueryResult& rows, long i) {
    return {rows.cell(i, "userName"), rows.cell(i, "password"), rows.cell(i, "role"),
            rows.cell(i, "groups")};
}

}  // namespace

bool AccountStore::find(const std::string& userName, std::optional<AccountRow>& out) {
    return db_.queryOne("select * from account where userName=?", {userName}, out, accountAt);
}

bool AccountStore::all(std::vector<AccountRow>& out) {
    return db_.queryRows("select * from account", {}, out, accountAt);
}

// This is two separate statements: find decides between insert and update, and a failed find
// writes nothing.
bool AccountStore::append(const AccountRow& row) {
    std::optional<AccountRow> existing;
    if (!find(row.userName, existing)) {
        return false;
    }
    if (!existing) {
        // The four values follow the table's column order: userName, password, role, groups.
        return db_.exec("insert into account values(?, ?, ?, ?)",
                        {row.userName, row.password, row.role, row.groups});
    }
    return db_.exec("update account set password=?, role=?, groups=? where userName=?",
                    {row.password, row.role, row.groups, row.userName});
}

bool AccountStore::remove(const std::string& userName) {
    return db_.exec("delete from account where userName=?", {userName});
}

bool AccountStore::setGroups(const std::string& userName, const std::string& groups) {
    return db_.exec("update account set groups=? where userName=?", {groups, userName});
}

bool AccountStore::setPassword(const std::string& userName, const std::string& digest) {
    return db_.exec("update account set password=? where userName=?", {digest, userName});
}

// replace into deletes a row whose userName clashes and inserts a new one. Groups is not listed,
// so the admin row's groups become NULL, which columnText reads as "".
bool AccountStore::resetAdmin(const std::string& digest) {
    return db_.exec("replace into account(userName,password,role) values(?,?,?)",
                    {std::string("admin"), digest, std::string("admin")});
}
