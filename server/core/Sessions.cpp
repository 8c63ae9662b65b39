/*
 * Keeps manager sessions as a locked list of shared Manager records, matched by the Connection
 * object itself, and endpoints as a set of connection addresses touched only on the network
 * thread. logIn builds a complete new record before taking the lock and swaps it in, so a record
 * handed out earlier by of() or managers() never changes under its reader. end() clears both kinds
 * of session for a closing connection.
 */
#include "server/core/Sessions.h"

#include <algorithm>
#include <mutex>

#include "server/transport/Connection.h"

void Sessions::logIn(const std::shared_ptr<Connection>& conn, const std::string& userName,
                     const std::string& role, const std::vector<std::string>& groups) {
    // Filled outside the lock, so no other thread can ever see a half-built record.
    auto manager = std::make_shared<Manager>();
    manager->connId = conn->id;
    manager->userName = userName;
    manager->role = role;
    manager->groups = groups;
    manager->conn = conn;
    std::lock_guard<MyMutex> lock(mutex_);
    // Matched by the connection object, so another connection sending the same id text gets none
    // of these rights.
    auto it = std::find_if(managers_.begin(), managers_.end(),
                           [&](const auto& m) { return m->conn.lock() == conn; });
    // A new manager goes to the end; a repeat log-in replaces the record where it stands and keeps
    // its place in log-in order.
    if (it == managers_.end()) {
        managers_.push_back(std::move(manager));
    } else {
        *it = std::move(manager);
    }
}

void Sessions::logOut(const std::shared_ptr<Connection>& conn) {
    std::lock_guard<MyMutex> lock(mutex_);
    // Removes nothing when conn never logged in as a manager.
    std::erase_if(managers_, [&](const auto& m) { return m->conn.lock() == conn; });
}

void Sessions::endpointLoggedIn(const Connection& conn) {
    endpoints_.insert(&conn);
}

bool Sessions::isEndpoint(const Connection& conn) const {
    return endpoints_.count(&conn) != 0;
}

bool Sessions::end(const Connection& conn) {
    // Erased before the lock is taken, because endpoints_ belongs to the network thread alone.
    endpoints_.erase(&conn);
    std::lock_guard<MyMutex> lock(mutex_);
    // Compared by address since only a reference is given; a record whose connection has expired
    // locks to null and matches no live connection.
    return std::erase_if(managers_, [&](const auto& m) { return m->conn.lock().get() == &conn; }) !=
           0;
}

std::shared_ptr<const Manager> Sessions::of(const std::shared_ptr<Connection>& conn) const {
    std::lock_guard<MyMutex> lock(mutex_);
    for (const auto& manager : managers_) {
        if (manager->conn.lock() == conn) {
            return manager;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<const Manager>> Sessions::managers() const {
    std::lock_guard<MyMutex> lock(mutex_);
    // Copies the list under the lock; the copy shares the same immutable records.
    return managers_;
}

std::vector<std::string> Sessions::managerConnIds() const {
    std::lock_guard<MyMutex> lock(mutex_);
    std::vector<std::string> ids;
    ids.reserve(managers_.size());
    for (const auto& manager : managers_) {
        ids.push_back(manager->connId);
    }
    return ids;
}
