/*
 * Lists the Files folder as name-sorted StoredFile records, tests for a single plain file, and
 * formats names and times for managers. Every filesystem call uses its error_code form, so none of
 * these functions throws on a disk error. A failure on one entry skips that entry, while a failure
 * of the folder iterator ends the walk and turns the result false. servedPath and paddedDateTime
 * only format text.
 */
#include "server/core/StoredFiles.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "server/core/TextChecks.h"
#include "server/schedule/ScheduleTime.h"

namespace fs = std::filesystem;

bool listStoredFiles(const std::string& folder, std::vector<StoredFile>& out) {
    out.clear();
    std::error_code error;
    if (!fs::exists(folder, error)) {
        // A missing folder lists as empty and succeeds; false here means the existence check
        // itself failed.
        return !error;
    }
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        // Entries that vanish or change meanwhile are simply not listed.
        std::error_code entryError;
        // is_regular_file follows links, so a link to a plain file passes the first test;
        // is_symlink then drops it.
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) {
            continue;
        }
        StoredFile file;
        file.name = it->path().filename().string();
        // A name with invalid UTF-8 bytes is left out rather than sent to managers.
        if (!isValidUtf8(file.name)) {
            continue;
        }
        file.size = it->file_size(entryError);
        const auto written = it->last_write_time(entryError);
        if (entryError) {
            continue;
        }
        // Converts file_clock to the system clock, then truncates to whole seconds since the
        // epoch.
        file.modified = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::file_clock::to_sys(written).time_since_epoch())
                            .count();
        out.push_back(std::move(file));
    }
    // Ordered by byte value, so "B.mp3" comes before "a.mp3".
    std::sort(out.begin(), out.end(),
              [](const StoredFile& a, const StoredFile& b) { return a.name < b.name; });
    return !error;
}

bool isStoredFile(const std::string& folder, const std::string& name) {
    std::error_code error;
    // symlink_status does not follow a final link, so a link named name is no stored file even
    // when it points at one; on error the status is not a regular file, so the answer is false.
    return fs::is_regular_file(fs::symlink_status(folder + "/" + name, error));
}

std::string servedPath(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string path = "/";
    for (unsigned char c : name) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            path += static_cast<char>(c);
        } else {
            path += '%';
            // High half of the byte, then low half: a space (0x20) becomes "%20", so "a b.mp3" is
            // served as "/a%20b.mp3".
            path += kHex[c >> 4];
            path += kHex[c & 0x0F];
        }
    }
    return path;
}

std::string paddedDateTime(int64_t secondsSinceEpoch) {
    const LocalTime t = localTimeOf(secondsSinceEpoch);
    char text[64];
    // Each field is zero-padded to a fixed width, so a single-digit month or hour still takes two
    // characters.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}
