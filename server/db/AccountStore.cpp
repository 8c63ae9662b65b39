#include "server/db/AccountStore.h"

namespace {

AccountRow accountAt(const QueryResult& rows, long i) {
    return {rows.cell(i, "userName"), rows.cell(i, "password"), rows.cell(i, "role"),
            rows.cell(i, "groups")};
}

}  // namespace

bool AccountStore::find(const std::string& userName, std::optional<AccountRow>& out) {
    out.reset();
    QueryResult rows;
    if (!db_.query("select * from account where userName=?", rows, {userName})) {
        return false;
    }
    if (rows.rowCount() > 0) {
        out = accountAt(rows, 0);
    }
    return true;
}

bool AccountStore::all(std::vector<AccountRow>& out) {
    out.clear();
    QueryResult rows;
    if (!db_.query("select * from account", rows)) {
        return false;
    }
    for (long i = 0; i < static_cast<long>(rows.rowCount()); ++i) {
        out.push_back(accountAt(rows, i));
    }
    return true;
}

bool AccountStore::append(const AccountRow& row) {
    std::optional<AccountRow> existing;
    if (!find(row.userName, existing)) {
        return false;
    }
    if (!existing) {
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

bool AccountStore::resetAdmin(const std::string& digest) {
    return db_.exec("replace into account(userName,password,role) values(?,?,?)",
                    {std::string("admin"), digest, std::string("admin")});
}
