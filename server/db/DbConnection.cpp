/*
 * Keeps one SQLite connection open, with a cache of prepared statements keyed by their exact SQL
 * text. run takes the statement from the cache, binds, steps, copies the rows as text, then resets
 * it and clears its bindings for the next call. open sets WAL and FULL sync. close finalizes every
 * cached statement before closing the handle, since SQLite will not close a connection with
 * statements still unfinalized. No lock is taken here.
 */
#include "server/db/DbConnection.h"

#include "common/Logger.h"

namespace {

bool bindAll(sqlite3_stmt* stmt, const SqlValues& values) {
    int index = 1;
    for (const auto& v : values) {
        int rc;
        if (const auto* text = std::get_if<std::string>(&v)) {
            rc = sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()),
                                   SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(v));
        }
        if (rc != SQLITE_OK) {
            return false;
        }
        ++index;
    }
    return true;
}

std::string columnText(sqlite3_stmt* stmt, int col) {
    const auto* text = sqlite3_column_text(stmt, col);
    if (!text) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

}  // namespace

DbConnection::~DbConnection() {
    close();
}

// Calling close first drops the statements of any earlier file.
bool DbConnection::open(const std::string& path, int busyTimeoutMs) {
    close();
    // A failed open can still set db_; close frees it.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        close();
        return false;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    // WAL lets the configuration tool read and write beside the server; FULL
    // keeps every acknowledged write on disk across a power loss.
    QueryResult mode;
    // journal_mode answers with a row, so it goes through query; the answer itself is not read.
    if (!query("PRAGMA journal_mode=WAL", mode) || !exec("PRAGMA synchronous=FULL")) {
        close();
        return false;
    }
    return true;
}

void DbConnection::close() {
    for (auto& [sql, stmt] : statements_) {
        sqlite3_finalize(stmt);
    }
    statements_.clear();
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

bool DbConnection::exec(const std::string& sql, const SqlValues& values) {
    return run(sql, values, nullptr);
}

bool DbConnection::query(const std::string& sql, QueryResult& result, const SqlValues& values) {
    result.clear();
    return run(sql, values, &result);
}

// The check passes only when its answer is exactly one row holding "ok"; any finding gives other
// rows.
bool DbConnection::integrityOk() {
    QueryResult result;
    return query("PRAGMA integrity_check", result) && result.rowCount() == 1 &&
           result.rows[0].size() == 1 && result.rows[0][0] == "ok";
}

// Counts rows changed by the last statement on this connection, or 0 when none is open.
int DbConnection::changes() const {
    return db_ ? sqlite3_changes(db_) : 0;
}

// The cache is keyed by exact text, so SQL that differs only in spacing is prepared twice. A
// failed prepare is not cached, so it is tried again on the next call.
sqlite3_stmt* DbConnection::prepared(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK ||
        !stmt) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

bool DbConnection::run(const std::string& sql, const SqlValues& values, QueryResult* result) {
    if (!db_) {
        return false;
    }
    sqlite3_stmt* stmt = prepared(sql);
    bool ok = stmt != nullptr && bindAll(stmt, values);
    while (ok) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            ok = false;
            break;
        }
        if (!result) {
            continue;
        }
        int count = sqlite3_column_count(stmt);
        // Names come with the first row only, as callers expect.
        if (result->rows.empty()) {
            for (int c = 0; c < count; ++c) {
                result->columns.emplace_back(sqlite3_column_name(stmt, c));
            }
        }
        std::vector<std::string> row;
        row.reserve(static_cast<size_t>(count));
        for (int c = 0; c < count; ++c) {
            row.push_back(columnText(stmt, c));
        }
        result->rows.push_back(std::move(row));
    }
    if (!ok) {
        gLogger().error("exec sql failed: %s, %s", sql.c_str(), sqlite3_errmsg(db_));
        if (result) {
            result->clear();
        }
    }
    if (stmt) {
        // Reset comes after every run, failed or not, so the next call starts from the first row.
        // Clearing the bindings leaves any parameter that the next call does not give as NULL
        // instead of the last value.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    return ok;
}
