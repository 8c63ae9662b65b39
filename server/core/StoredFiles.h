#pragma once
// The uploaded files as the Files folder holds them, and how managers see
// them: the path the web server serves each under and a date in local time.
// Reading the folder touches the disk: never on the network thread.

#include <cstdint>
#include <string>
#include <vector>

struct StoredFile {
    std::string name;
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since the epoch
};

// The plain files directly in folder, by name. Links, folders and files
// whose names are not UTF-8 (no peer could name them) are left out; a folder
// that is not there holds nothing. False when the folder cannot be read.
bool listStoredFiles(const std::string& folder, std::vector<StoredFile>& out);
// Whether folder holds a plain file (not a link, not a folder) named name.
bool isStoredFile(const std::string& folder, const std::string& name);
// "/<name>", with every byte but letters, digits and "-._~" percent-encoded,
// so that any name makes a valid URL path.
std::string servedPath(const std::string& name);
// "YYYY-MM-DD HH:MM:SS", local time.
std::string paddedDateTime(int64_t secondsSinceEpoch);
