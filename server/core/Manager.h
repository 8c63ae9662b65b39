#pragma once
// One logged-in management client, as its log-in made it. Kept by
// Sessions, which replaces it whole instead of changing it.

#include <memory>
#include <string>
#include <vector>

class Connection;

class Manager {
public:
    std::string connId;
    std::string userName;
    std::string role;
    std::vector<std::string> groups;
    // The connection that logged in; ids can be reused, connections cannot.
    std::weak_ptr<Connection> conn;

    bool isAdmin() const { return role == "admin"; }
    // An admin sees everything; others see what is in one of their groups.
    bool hasAnyGroup(const std::vector<std::string>& groupIds) const;
};
