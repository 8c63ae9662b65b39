#pragma once
// Who has logged in, by connection: managers in log-in order, and the
// endpoints. Rights belong to the connection that logged in, never to its id
// text, which another connection may register too. Changed on the network
// thread; the schedule runner reads the manager ids from its own thread, so
// the manager operations take the lock. The endpoints are network-thread
// only, and unlocked: every group delivery asks about each connection.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/MyMutex.h"
#include "server/core/Manager.h"

class Connection;

class Sessions {
public:
    // Logs conn in as a manager, or changes the session it already has: the
    // rights are what the latest log-in said.
    void logIn(const std::shared_ptr<Connection>& conn, const std::string& userName,
               const std::string& role, const std::vector<std::string>& groups);
    // Ends conn's manager session, if it has one.
    void logOut(const std::shared_ptr<Connection>& conn);
    void endpointLoggedIn(const Connection& conn);
    bool isEndpoint(const Connection& conn) const;
    // Ends every session of conn; true when it had a manager session.
    bool end(const Connection& conn);

    std::shared_ptr<const Manager> of(const std::shared_ptr<Connection>& conn) const;
    std::vector<std::shared_ptr<const Manager>> managers() const;
    std::vector<std::string> managerConnIds() const;

private:
    // Managers are replaced, never changed in place, so a copy handed out
    // stays whole while the list changes.
    std::vector<std::shared_ptr<const Manager>> managers_;
    mutable MyMutex mutex_;  // guards managers_
    std::set<const Connection*> endpoints_;
};
