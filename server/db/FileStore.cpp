#include "server/db/FileStore.h"

bool FileStore::all(std::vector<FileRow>& out) {
    out.clear();
    QueryResult rows;
    if (!db_.query("select * from files", rows)) {
        return false;
    }
    for (long i = 0; i < static_cast<long>(rows.rowCount()); ++i) {
        out.push_back(
            {rows.cell(i, "fileMd5"), rows.cell(i, "originalMd5"), rows.cell(i, "filePath")});
    }
    return true;
}

bool FileStore::pathOf(const std::string& key, std::optional<std::string>& path) {
    path.reset();
    QueryResult rows;
    if (!db_.query("select * from files where originalMd5=?", rows, {key})) {
        return false;
    }
    if (rows.rowCount() > 0) {
        path = rows.cell(0, "filePath");
    }
    return true;
}

bool FileStore::add(const std::string& key, const std::string& path) {
    return db_.exec("insert into files(fileMd5, originalMd5, filePath) values(?, ?, ?)",
                    {key, key, path});
}
