// The group ids carried by open connections, kept in step with the groups.
#include <algorithm>

#include "server/core/SonavelServer.h"

// Only a connection that TcpServer::onAccept reports as listed is recorded in connections_, and
// its result is passed back unchanged.
bool SonavelServer::onAccept(const std::shared_ptr<Connection>& conn,
                             const boost::system::error_code& error) {
    bool listed = TcpServer::onAccept(conn, error);
    if (listed) {
        // Expired entries are pruned on each accepted connection, so connections_ grows with the
        // live connections rather than with every one ever accepted.
        std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
        connections_.push_back(conn);
    }
    return listed;
}

void SonavelServer::setConnectionGroups(const std::shared_ptr<Connection>& conn,
                                        const std::vector<std::string>& groupIds) {
    // The list is taken as given, so any duplicates in groupIds stay.
    conn->groups = groupIds;
}

void SonavelServer::addConnectionGroup(const std::shared_ptr<Connection>& conn,
                                       const std::string& groupId) {
    auto& groups = conn->groups;
    // An id already present is skipped, so adding the same group twice leaves one entry.
    if (std::find(groups.begin(), groups.end(), groupId) == groups.end()) {
        groups.push_back(groupId);
    }
}

void SonavelServer::removeConnectionGroup(const std::shared_ptr<Connection>& conn,
                                          const std::string& groupId) {
    auto& groups = conn->groups;
    // Only the first match is erased; a duplicate set through setConnectionGroups would keep its
    // other copy.
    auto it = std::find(groups.begin(), groups.end(), groupId);
    if (it != groups.end()) {
        groups.erase(it);
    }
}

void SonavelServer::removeGroupFromConnections(const std::string& groupId) {
    for (const auto& weak : connections_) {
        // Connections that ended since they were listed fail to lock and are skipped.
        if (auto conn = weak.lock()) {
            removeConnectionGroup(conn, groupId);
        }
    }
}

void SonavelServer::clearConnectionGroups() {
    for (const auto& weak : connections_) {
        if (auto conn = weak.lock()) {
            conn->groups.clear();
        }
    }
}
