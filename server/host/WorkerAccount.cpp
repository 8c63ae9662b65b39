#include "server/host/WorkerAccount.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Room for one passwd or group entry; the largest on any real system is far
// smaller.
constexpr size_t kEntryBuffer = 1 << 16;

// An exit status names the closed step, so no more steps are tried than a
// status can name; no real folder is that deep.
constexpr size_t kMaxSteps = 254;
constexpr int kCannotTakeAccount = 255;

std::optional<std::string> groupName(gid_t gid) {
    std::vector<char> buf(kEntryBuffer);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return std::string(found->gr_name);
}

}  // namespace

std::optional<WorkerAccount> findWorkerAccount() {
    std::vector<char> buf(kEntryBuffer);
    passwd user{};
    passwd* foundUser = nullptr;
    if (getpwnam_r("nobody", &user, buf.data(), buf.size(), &foundUser) != 0 || !foundUser) {
        return std::nullopt;
    }
    WorkerAccount account;
    account.user = foundUser->pw_name;
    account.uid = foundUser->pw_uid;
    account.gid = foundUser->pw_gid;

    std::vector<char> groupBuf(kEntryBuffer);
    group nogroup{};
    group* foundGroup = nullptr;
    if (getgrnam_r("nogroup", &nogroup, groupBuf.data(), groupBuf.size(), &foundGroup) == 0 &&
        foundGroup) {
        account.gid = foundGroup->gr_gid;
    }
    std::optional<std::string> name = groupName(account.gid);
    if (!name) {
        return std::nullopt;
    }
    account.group = *name;

    // What initgroups gives the workers: every group that lists the user.
    int count = 0;
    getgrouplist(account.user.c_str(), account.gid, nullptr, &count);
    account.groups.resize(static_cast<size_t>(std::max(count, 1)));
    if (count > 0 &&
        getgrouplist(account.user.c_str(), account.gid, account.groups.data(), &count) >= 0) {
        account.groups.resize(static_cast<size_t>(count));
    } else {
        account.groups.assign(1, account.gid);
    }
    return account;
}

std::string firstFolderClosedTo(const WorkerAccount& account, const std::string& folder) {
    // "/a/b/c" is walked as "/a", "/a/b", "/a/b/c".
    std::vector<std::string> steps;
    for (size_t at = folder.find('/', 1); steps.size() < kMaxSteps; at = folder.find('/', at + 1)) {
        steps.push_back(folder.substr(0, at));
        if (at == std::string::npos) {
            break;
        }
    }
    // Only calls that are safe between fork and _exit happen in the child.
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(account.groups.size(), account.groups.data()) != 0 ||
            setgid(account.gid) != 0 || setuid(account.uid) != 0) {
            _exit(kCannotTakeAccount);
        }
        for (size_t i = 0; i < steps.size(); ++i) {
            if (access(steps[i].c_str(), X_OK) != 0) {
                _exit(errno == EACCES ? static_cast<int>(i + 1) : 0);
            }
        }
        _exit(0);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || !WIFEXITED(status)) {
        return "";
    }
    const size_t closed = static_cast<size_t>(WEXITSTATUS(status));
    return closed >= 1 && closed <= steps.size() ? steps[closed - 1] : "";
}
