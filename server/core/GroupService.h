#pragma once
// Groups of endpoints: the one record of who belongs to which group, kept in
// step with table groups. A connection's groups are looked up here by its
// id. Network thread, except load().

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/core/EndpointGroup.h"
#include "server/core/ManagerScope.h"
#include "server/db/Stores.h"

class Connection;
class Request;
struct ServiceContext;

class GroupService {
public:
    explicit GroupService(const ServiceContext& ctx);

    // Reads table groups; before the network thread runs.
    void load();
    // Ids of the groups that list devId, in group order; none for an empty id.
    const std::vector<std::string>& groupsOf(const std::string& devId) const;
    // What conn may act on with a command that needs a manager.
    ManagerScope scopeOf(const std::shared_ptr<Connection>& conn) const;
    bool has(const std::string& groupId) const;
    // Changes with every change of membership.
    uint64_t version() const { return version_; }

    // Database thread: takes devIds out of every stored group and gives the
    // new member lists of the groups that lost any.
    static bool dropMembers(Stores& s, const std::vector<std::string>& devIds,
                            std::map<std::string, std::vector<std::string>>& changed);
    // Memory side of a committed member list.
    void applyMembers(const std::string& groupId, const std::vector<std::string>& members);

    void onQueryGroups(const Request& req);
    void onAddMemberToGroup(const Request& req);
    void onDelMemberFromGroup(const Request& req);
    void onAddGroup(const Request& req);
    void onDelGroup(const Request& req);
    void onUpdateGroup(const Request& req);
    void onClearGroups(const Request& req);

private:
    void editMembers(const Request& req, bool add);
    // Refuses the command when groupId is outside the connection's scope.
    bool inScope(const Request& req, const std::string& groupId) const;
    EndpointGroup* find(const std::string& groupId);
    void reindex();

    const ServiceContext& ctx_;
    std::vector<EndpointGroup> groups_;
    // Derived from groups_ by reindex(), after every change.
    std::unordered_map<std::string, std::vector<std::string>> groupsOf_;
    uint64_t version_ = 0;
};
