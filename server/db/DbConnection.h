#pragma once
// One long-lived connection to the database file, in WAL mode with full
// sync: a committed write is on disk. Statements are prepared once and kept.
// Values never enter the statement text: each '?' is bound to the next value,
// so any bytes are stored and read back exactly. Used by one thread at a
// time (the database thread in the server, the dialog thread in the tool).

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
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
    // Runs a select and puts rowAt(result, index) of every row into out.
    template <typename Row, typename RowAt>
    bool queryRows(const std::string& sql, const SqlValues& values, std::vector<Row>& out,
                   RowAt rowAt) {
        out.clear();
        QueryResult result;
        if (!query(sql, result, values)) {
            return false;
        }
        for (long i = 0; i < static_cast<long>(result.rowCount()); ++i) {
            out.push_back(rowAt(result, i));
        }
        return true;
    }
    // The first row only; out stays empty when there is none.
    template <typename Row, typename RowAt>
    bool queryOne(const std::string& sql, const SqlValues& values, std::optional<Row>& out,
                  RowAt rowAt) {
        out.reset();
        std::vector<Row> rows;
        if (!queryRows(sql, values, rows, rowAt)) {
            return false;
        }
        if (!rows.empty()) {
            out = std::move(rows.front());
        }
        return true;
    }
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
