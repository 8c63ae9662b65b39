/*
 * Keeps the list of logged-in managers behind mutex_, because the schedule runner reads it from
 * another thread. Each Manager is built in full before the lock is taken, then inserted or swapped
 * in, so a reader holding a pointer from find, of or all keeps a whole record. logIn and
 * endByConnId match sessions by connection id; logOut and of match them by the live connection
 * object.
 */
#include "server/core/ManagerSessions.h"

#include <algorithm>
#include <mutex>

#include "server/transport/Connection.h"

void ManagerSessions::logIn(const std::shared_ptr<Connection>& conn, const std::string& userName,
                            const std::string& role, const std::vector<std::string>& groups) {
    auto manager = std::make_shared<Manager>();
    manager->connId = conn->id;
    manager->userName = userName;
    manager->role = role;
    manager->groups = groups;
    manager->conn = conn;
    std::lock_guard<MyMutex> lock(mutex_);
    auto it = std::find_if(managers_.begin(), managers_.end(),
                           [&](const auto& m) { return m->connId == manager->connId; });
    // A repeated log-in with the same id replaces the old record in its slot, so the manager keeps
    // its place in log-in order.
    if (it == managers_.end()) {
        managers_.push_back(std::move(manager));
    } else {
        *it = std::move(manager);
    }
}

void ManagerSessions::logOut(const std::shared_ptr<Connection>& conn) {
    std::lock_guard<MyMutex> lock(mutex_);
    auto it = std::find_if(managers_.begin(), managers_.end(),
                           [&](const auto& m) { return m->conn.lock() == conn; });
    if (it != managers_.end()) {
        managers_.erase(it);
    }
}

bool ManagerSessions::endByConnId(const std::string& connId) {
    std::lock_guard<MyMutex> lock(mutex_);
    auto it = std::find_if(managers_.begin(), managers_.end(),
                           [&](const auto& m) { return m->connId == connId; });
    if (it == managers_.end()) {
        return false;
    }
    managers_.erase(it);
    return true;
}

std::shared_ptr<const Manager> ManagerSessions::find(const std::string& connId) const {
    std::lock_guard<MyMutex> lock(mutex_);
    for (const auto& manager : managers_) {
        if (manager->connId == connId) {
            return manager;
        }
    }
    return nullptr;
}

std::shared_ptr<const Manager> ManagerSessions::of(const std::shared_ptr<Connection>& conn) const {
    std::lock_guard<MyMutex> lock(mutex_);
    for (const auto& manager : managers_) {
        if (manager->conn.lock() == conn) {
            return manager;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<const Manager>> ManagerSessions::all() const {
    std::lock_guard<MyMutex> lock(mutex_);
    // Copies the pointer vector under the lock; callers iterate over the copy without holding it.
    return managers_;
}

std::vector<std::string> ManagerSessions::connIds() const {
    std::lock_guard<MyMutex> lock(mutex_);
    std::vector<std::string> ids;
    ids.reserve(managers_.size());
    for (const auto& manager : managers_) {
        ids.push_back(manager->connId);
    }
    return ids;
}
