/*
 * Copies a live SQLite database with the online backup API into target + ".part", switches the
 * copy to a self-contained rollback-journal file, quick-checks it and renames it over the target.
 * countRecords reads two row counts the same read-only way. Each source is opened read-only with
 * checkpoint-on-close turned off, so reading leaves its files as they were. Errors travel as text:
 * firstValue marks them with "!", copyInto returns "" on success, and backupDatabase adds the file
 * name and folds newlines.
 */
#include "server/db/DatabaseBackup.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Runs sql, which gives one row; its first column as text, or the error
// prefixed with "!".
std::string firstValue(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        value = std::string("!") + sqlite3_errmsg(db);
    } else if (sqlite3_step(stmt) != SQLITE_ROW) {
        value = std::string("!") + sqlite3_errmsg(db);
    } else {
        const auto* text = sqlite3_column_text(stmt, 0);
        // A NULL first column gives "".
        value = text ? reinterpret_cast<const char*>(text) : "";
    }
    sqlite3_finalize(stmt);
    return value;
}

// The handle is returned even after a failed open, so callers test sqlite3_errcode and close it;
// it is null only when SQLite could not allocate it.
sqlite3* openReadOnly(const std::string& path, int busyTimeoutMs) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        return db;
    }
    // A reader never folds the server's write-ahead log into its file.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return db;
}

std::string copyInto(sqlite3* from, const std::string& path, int busyTimeoutMs) {
    sqlite3* to = nullptr;
    std::string cause;
    if (sqlite3_open_v2(path.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        cause = to ? sqlite3_errmsg(to) : "out of memory";
        sqlite3_close(to);
        return cause;
    }
    sqlite3_busy_timeout(to, busyTimeoutMs);
    // A failed backup_init leaves its message on the destination handle.
    if (sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main")) {
        int rc;
        // A server writing meanwhile restarts the copy; it ends once a whole
        // pass saw no change.
        while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_OK || rc == SQLITE_BUSY ||
               rc == SQLITE_LOCKED) {
            sqlite3_sleep(50);
        }
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) {
            cause = sqlite3_errstr(rc);
        }
    } else {
        cause = sqlite3_errmsg(to);
    }
    if (cause.empty()) {
        const std::string mode = firstValue(to, "PRAGMA journal_mode=DELETE");
        const std::string check = firstValue(to, "PRAGMA quick_check");
        if (mode != "delete") {
            cause = mode.empty() || mode[0] != '!' ? "journal mode " + mode : mode.substr(1);
        } else if (check != "ok") {
            // quick_check's first row is "ok" or its first finding, which becomes "quick_check: "
            // plus that finding.
            cause = check[0] == '!' ? check.substr(1) : "quick_check: " + check;
        }
    }
    // A close failure is reported only when nothing earlier failed.
    if (sqlite3_close(to) != SQLITE_OK && cause.empty()) {
        cause = "the copy did not close";
    }
    return cause;
}

}  // namespace

std::string backupDatabase(const std::string& source, const std::string& target,
                           int busyTimeoutMs) {
    // Checking access first gives the system's reason, such as a missing file, rather than
    // SQLite's.
    if (access(source.c_str(), R_OK) != 0) {
        return source + ": " + std::strerror(errno);
    }
    sqlite3* from = openReadOnly(source, busyTimeoutMs);
    if (!from || sqlite3_errcode(from) != SQLITE_OK) {
        const std::string cause = from ? sqlite3_errmsg(from) : "out of memory";
        sqlite3_close(from);
        return source + ": " + oneLine(cause);
    }
    // Written beside the target and renamed over it, so that a failed copy
    // never replaces a good one.
    const std::string part = target + ".part";
    // A .part left by an earlier run is removed, so the backup starts from no file.
    std::remove(part.c_str());
    std::string cause = copyInto(from, part, busyTimeoutMs);
    sqlite3_close(from);
    // Rename happens only after a passed check, and it replaces any old target in one step.
    if (cause.empty() && std::rename(part.c_str(), target.c_str()) != 0) {
        cause = target + ": " + std::strerror(errno);
    }
    if (!cause.empty()) {
        std::remove(part.c_str());
        // The rollback journal of the .part file, named with "-journal", goes as well.
        std::remove((part + "-journal").c_str());
    }
    return oneLine(cause);
}

DatabaseCounts countRecords(const std::string& path) {
    DatabaseCounts counts;
    if (access(path.c_str(), R_OK) != 0) {
        return counts;
    }
    sqlite3* db = openReadOnly(path, DbConnection::kBusyTimeoutMs);
    if (db && sqlite3_errcode(db) == SQLITE_OK) {
        const std::string accounts = firstValue(db, "SELECT count(*) FROM account");
        const std::string schedules = firstValue(db, "SELECT count(*) FROM schedule");
        // A missing table gives a "!" answer and leaves its count at -1.
        if (!accounts.empty() && accounts[0] != '!') {
            counts.accounts = std::stoll(accounts);
        }
        if (!schedules.empty() && schedules[0] != '!') {
            counts.schedules = std::stoll(schedules);
        }
    }
    sqlite3_close(db);
    return counts;
}
