#include "server/host/DocumentFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "server/db/DatabaseCheck.h"

namespace {

std::string parentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return std::filesystem::path(path).parent_path().string();
}

// Makes one folder, or finds it there; empty when it is a folder the server
// can write into.
std::string makeFolder(const std::string& what, const std::string& path, bool makeParents) {
    if (makeParents) {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error && error != std::errc::file_exists) {
            return what + " " + path + " cannot be made: " + error.message();
        }
    } else if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        if (errno == ENOENT) {
            return what + " " + path + " cannot be made: " + parentOf(path) + " does not exist";
        }
        return what + " " + path + " cannot be made: " + std::strerror(errno);
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return what + " " + path + " is not a folder";
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        return what + " " + path + " cannot be written: " + std::strerror(errno);
    }
    return "";
}

}  // namespace

std::string prepareDocumentFolder(const std::string& docDir, bool makeParents) {
    if (std::string problem = makeFolder("document folder", docDir, makeParents);
        !problem.empty()) {
        return problem;
    }
    // Checked before the Files folder is made, so that a start refused for
    // its database leaves the folder as the administrator found it.
    const std::string database = docDir + "/sonavel.db";
    if (const std::string cause = checkDatabaseFile(database); !cause.empty()) {
        return "database " + database + " cannot be used: " + cause;
    }
    return makeFolder("files folder", docDir + "/Files", false);
}
