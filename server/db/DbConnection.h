#pragma once
// One long-lived connection to the database file, in WAL mode with full
// sync: a committed write is on disk. Statements are prepared once and kept.
// Values never enter the statement text: each '?' is bound to the next value,
// so any bytes are stored and read back exactly. Used by one thread at a
// time (the database thread in the server, the dialog thread in the tool).

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "server/db/QueryResult.h"

using SqlValue = std::variant<std::string, int64_t>;
using SqlValues = std::vector<SqlValue>;

class DbConnection {
public:
    // How long a statement waits for a file another process holds locked.
    static constexpr int kBusyTimeoutMs = 3000;

    DbConnection() = default;
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Opens (creating the file when missing) and sets the journal and sync
    // modes. False when the file cannot be opened; the caller says so.
    bool open(const std::string& path, int busyTimeoutMs = kBusyTimeoutMs);
    bool isOpen() const { return db_ != nullptr; }
    void close();

    // Runs a statement that returns no rows; false, logged as
    // "exec sql failed: <sql>, <reason>", when it fails.
    bool exec(const std::string& sql, const SqlValues& values = {});
    // Runs a select and replaces result's contents with its rows.
    bool query(const std::string& sql, QueryResult& result, const SqlValues& values = {});
    // Rows changed by the last exec.
    int changes() const;
    // Whether the file's own consistency check finds nothing wrong.
    bool integrityOk();

private:
    bool run(const std::string& sql, const SqlValues& values, QueryResult* result);
    sqlite3_stmt* prepared(const std::string& sql);

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};
