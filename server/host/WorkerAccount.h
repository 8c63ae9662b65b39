#pragma once
// The account the web server's workers run as when the server runs as root:
// they only read the files they serve, so a fault in one must not be root's.
// Main thread, at start-up.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct WorkerAccount {
    std::string user;
    std::string group;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // every group the workers hold, as nginx gives them
};

// "nobody" with the group "nogroup", or with nobody's own group where there
// is no "nogroup"; nullopt when there is no such user. Looked up now.
std::optional<WorkerAccount> findWorkerAccount();

// The first folder on the way to folder (folder itself included) that
// account may not pass through, or "" when it reaches folder. A folder that
// does not exist ends the walk with "". Tried by a child process that takes
// the account on, so every rule of the system counts; only root can do that,
// and any other caller gets "".
std::string firstFolderClosedTo(const WorkerAccount& account, const std::string& folder);
