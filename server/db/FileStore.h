#pragma once
// Table files: one row per verified upload. Database thread.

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
    // Every path recorded under key, oldest first; false only when the
    // statement failed.
    bool pathsOf(const std::string& key, std::vector<std::string>& paths);
    // The content under key now lies at path: what was recorded for that
    // path before is forgotten.
    bool record(const std::string& key, const std::string& path);
    // The file at path is gone: no key leads to it any more.
    bool forget(const std::string& path);

private:
    DbConnection& db_;
};
