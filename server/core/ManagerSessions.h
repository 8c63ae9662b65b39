#pragma once
// The logged-in management clients, in log-in order. Changed on the network
// thread; the schedule runner reads the connection ids from its own thread,
// so every operation takes the list's lock.

#include <memory>
#include <string>
#include <vector>

#include "common/MyMutex.h"
#include "server/core/Manager.h"

class Connection;

class ManagerSessions {
public:
    // Logs conn in, or changes the session it already has: the manager's
    // rights are what the latest log-in said.
    void logIn(const std::shared_ptr<Connection>& conn, const std::string& userName,
               const std::string& role, const std::vector<std::string>& groups);
    // Ends conn's session, if it has one.
    void logOut(const std::shared_ptr<Connection>& conn);
    // Ends the session of the connection id; true when there was one.
    bool endByConnId(const std::string& connId);

    std::shared_ptr<const Manager> find(const std::string& connId) const;
    std::shared_ptr<const Manager> of(const std::shared_ptr<Connection>& conn) const;
    std::vector<std::shared_ptr<const Manager>> all() const;
    std::vector<std::string> connIds() const;

private:
    // Managers are replaced, never changed in place, so a copy handed out
    // stays whole while the list changes.
    std::vector<std::shared_ptr<const Manager>> managers_;
    mutable MyMutex mutex_;
};
