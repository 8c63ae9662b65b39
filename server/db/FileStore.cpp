/*
 * Keeps the files table, where each row maps an upload key, stored in both fileMd5 and
 * originalMd5, to a path; lookups go by originalMd5 and deletes go by filePath.
 */
#include "server/db/FileStore.h"

namespace {

FileRow fileAt(const QueryResult& rows, long i) {
    return {rows.cell(i, "fileMd5"), rows.cell(i, "originalMd5"), rows.cell(i, "filePath")};
}

}  // namespace

bool FileStore::all(std::vector<FileRow>& out) {
    return db_.queryRows("select * from files", {}, out, fileAt);
}

bool FileStore::pathsOf(const std::string& key, std::vector<std::string>& paths) {
    std::vector<FileRow> rows;
    if (!db_.queryRows("select * from files where originalMd5=?", {key}, rows, fileAt)) {
        return false;
    }
    paths.clear();
    for (const auto& row : rows) {
        paths.push_back(row.filePath);
    }
    return true;
}

bool FileStore::record(const std::string& key, const std::string& path) {
    // The delete by path runs first, so a path recorded again under another key drops its old row;
    // if the delete fails, no insert runs and false comes back.
    return db_.exec("delete from files where filePath=?", {path}) &&
           db_.exec("insert into files(fileMd5, originalMd5, filePath) values(?, ?, ?)",
                    {key, key, path});
}

bool FileStore::forget(const std::string& path) {
    return db_.exec("delete from files where filePath=?", {path});
}
