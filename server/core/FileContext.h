#pragma once
// One upload in progress. Its bytes go to a fresh file of its own in a folder
// the web server does not serve, created so that no link is ever written
// through; finish() moves it under its name in the Files folder, replacing
// what was there. An upload dropped before that leaves nothing behind.
// Written on the network thread; once closed, verify and finish run on the
// server's check worker.

#include <cstddef>
#include <cstdint>
#include <string>

class FileContext {
public:
    FileContext(std::string fileKey, std::string partialDir, std::string filePath);
    // Closes the file, and removes it unless it was finished.
    ~FileContext();
    FileContext(const FileContext&) = delete;
    FileContext& operator=(const FileContext&) = delete;

    // Creates the partial file; false when it cannot be made.
    bool open();
    // Appends all bytes; false when the file is not open or the write fails.
    bool write(const uint8_t* bytes, size_t length);
    void close();
    // Whether the written bytes are the content fileKey names.
    bool verify() const;
    // Syncs the closed file and renames it to filePath.
    bool finish();
    // Closes and removes the partial file now, unless it was finished.
    void discard();

    const std::string fileKey;
    const std::string filePath;

private:
    const std::string partialDir_;
    std::string partialPath_;
    int fd_ = -1;
    bool finished_ = false;
};

// Puts the stored file source under target too, as a link where the file
// system allows one and as a synced copy otherwise, through a new file in
// partialDir, so that target changes only once the copy is whole.
bool placeStoredCopy(const std::string& source, const std::string& partialDir,
                     const std::string& target);
