#include "server/db/FileStore.h"

namespace {

FileRow fileAt(const QueryResult& rows, long i) {
    return {rows.cell(i, "fileMd5"), rows.cell(i, "originalMd5"), rows.cell(i, "filePath")};
}

}  // namespace

bool FileStore::all(std::vector<FileRow>& out) {
    return db_.queryRows("select * from files", {}, out, fileAt);
}

bool FileStore::pathOf(const std::string& key, std::optional<std::string>& path) {
    std::optional<FileRow> row;
    if (!db_.queryOne("select * from files where originalMd5=?", {key}, row, fileAt)) {
        return false;
    }
    path = row ? std::optional<std::string>(row->filePath) : std::nullopt;
    return true;
}

bool FileStore::add(const std::string& key, const std::string& path) {
    return db_.exec("insert into files(fileMd5, originalMd5, filePath) values(?, ?, ?)",
                    {key, key, path});
}
