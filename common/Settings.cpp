/*
 * Keeps settings as Name=Value lines in plain files. Each read scans the whole file for the first
 * line whose text before '=' equals the name exactly. Each write reads every line back, replaces
 * the value and renames a new file over the old one. Lines that are blank or start with '#', ';'
 * or '[' are never matched and are carried over unchanged on writes.
 */
#include "common/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/Platform.h"
#include "common/TextUtil.h"

namespace {

bool isCommentOrBlank(const std::string& line) {
    return line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[';
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A trailing carriage return is dropped, so files edited with CRLF line ends still match.
        // A rewrite saves them with plain newlines.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

bool makeDirs(const std::string& dir) {
    std::string partial;
    std::vector<std::string> pieces;
    // Empty pieces are dropped, so every piece is created under an absolute prefix:
    // "/home/u/.config/A" makes /home, then /home/u, and so on, each with mode 0700. Folders that
    // already exist are passed over.
    for (const auto& piece : strSplit(dir, '/', pieces)) {
        partial += "/" + piece;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string settingsFilePath(const std::string& keyPath) {
    std::string rel = keyPath;
    strReplace(rel, "\\", "/");
    return getConfigHome() + "/" + rel + ".conf";
}

std::string getCurrentUserRegString(const std::string& keyPath, const std::string& name) {
    return getSettingsFileString(settingsFilePath(keyPath), name);
}

int getCurrentUserRegInt(const std::string& keyPath, const std::string& name) {
    return getSettingsFileInt(settingsFilePath(keyPath), name);
}

bool setCurrentUserRegString(const std::string& keyPath, const std::string& name,
                             const std::string& value) {
    return setSettingsFileString(settingsFilePath(keyPath), name, value);
}

std::string getSettingsFileString(const std::string& path, const std::string& name) {
    for (const auto& line : readLines(path)) {
        if (isCommentOrBlank(line)) {
            continue;
        }
        size_t eq = line.find('=');
        // No spaces are trimmed: with the name "Port", the line "Port=80" gives "80", but "Port =
        // 80" does not match.
        if (eq != std::string::npos && line.compare(0, eq, name) == 0 && eq == name.size()) {
            return line.substr(eq + 1);
        }
    }
    return "";
}

int getSettingsFileInt(const std::string& path, const std::string& name) {
    std::string text = getSettingsFileString(path, name);
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // Text that does not start with a number reads as 0, and "12abc" reads as 12.
    return end == text.c_str() ? 0 : static_cast<int>(value);
}

bool setSettingsFileString(const std::string& path, const std::string& name,
                           const std::string& value) {
    // A name containing '=' could not be read back, and a newline in the value would start a new
    // line, so both are refused.
    if (name.empty() || name.find('=') != std::string::npos ||
        value.find('\n') != std::string::npos) {
        return false;
    }
    if (!makeDirs(path.substr(0, path.rfind('/')))) {
        return false;
    }
    std::ostringstream text;
    bool written = false;
    for (const auto& line : readLines(path)) {
        size_t eq = line.find('=');
        if (!isCommentOrBlank(line) && eq == name.size() && line.compare(0, eq, name) == 0) {
            // Only the first matching line takes the new value; later lines with the same name are
            // dropped.
            if (!written) {
                text << name << '=' << value << '\n';
                written = true;
            }
            continue;
        }
        text << line << '\n';
    }
    if (!written) {
        text << name << '=' << value << '\n';
    }
    // Written beside the file and renamed over it, so a reader never sees half a file.
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return false;
    }
    std::string data = text.str();
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
