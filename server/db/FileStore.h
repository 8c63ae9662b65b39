#pragma once
// Table files: one row per verified upload. Database thread.

#include <optional>
#include <string>
#include <vector>

#include "server/db/DbConnection.h"

struct FileRow {
    std::string fileMd5;  // the upload key, as originalMd5
    std::string originalMd5;
    std::string filePath;
};

class FileStore {
public:
    explicit FileStore(DbConnection& db) : db_(db) {}

    bool all(std::vector<FileRow>& out);
    // The stored path of the first upload recorded under key; false only
    // when the statement failed.
    bool pathOf(const std::string& key, std::optional<std::string>& path);
    bool add(const std::string& key, const std::string& path);

private:
    DbConnection& db_;
};
