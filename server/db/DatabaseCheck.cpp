#include "server/db/DatabaseCheck.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// SQLite's answers may span lines; a log record is one.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string quickCheck(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    std::string cause;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) != SQLITE_OK) {
        cause = sqlite3_errmsg(db);
    } else if (int rc = sqlite3_step(stmt); rc != SQLITE_ROW) {
        cause = sqlite3_errmsg(db);
    } else {
        const auto* first = sqlite3_column_text(stmt, 0);
        const std::string finding = first ? reinterpret_cast<const char*>(first) : "";
        if (finding != "ok") {
            cause = "quick_check: " + finding;
        }
    }
    sqlite3_finalize(stmt);
    return oneLine(cause);
}

}  // namespace

std::string checkDatabaseFile(const std::string& path, int busyTimeoutMs) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? "" : std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a file";
    }
    // Opened read-only, SQLite would not say that the server cannot write.
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        return std::strerror(errno);
    }
    sqlite3* db = nullptr;
    std::string cause;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        cause = db ? sqlite3_errmsg(db) : "out of memory";
    } else {
        // A reader never folds the write-ahead log into the file on close.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(db, busyTimeoutMs);
        cause = quickCheck(db);
    }
    sqlite3_close(db);
    return cause;
}
