// Groups of endpoints, kept in step in memory, in table groups and on the
// connections of their members.
#include <algorithm>
#include <optional>

#include "server/core/Request.h"
#include "server/core/SonavelServer.h"
#include "server/transport/Connection.h"

// Rebuilds groups_ from table groups with a blocking db_.call. When the read fails, groups_ is
// left empty rather than keeping the old entries.
void SonavelServer::loadGroups() {
    groups_.clear();
    std::vector<GroupRow> rows;
    if (!db_.call([&rows](Stores& s) { return s.groups.all(rows); })) {
        return;
    }
    for (const auto& row : rows) {
        auto group = std::make_shared<EndpointGroup>();
        group->groupId = row.groupId;
        group->groupName = row.groupName;
        // Stored members that are not a JSON array give an empty group rather than failing the
        // load.
        group->members = EndpointGroup::parseMembers(row.members);
        groups_.push_back(group);
    }
}

// A linear scan by id that returns the first match, or null when no group has that id.
std::shared_ptr<EndpointGroup> SonavelServer::findGroup(const std::string& groupId) const {
    for (const auto& group : groups_) {
        if (group->groupId == groupId) {
            return group;
        }
    }
    return nullptr;
}

// Fills out with the id of every group listing devId, in groups_ order, and returns whether any
// was found. out is cleared first, so a reused vector holds only this call's result.
bool SonavelServer::groupsOfEndpoint(const std::string& devId,
                                     std::vector<std::string>& out) const {
    out.clear();
    for (const auto& group : groups_) {
        if (group->hasMember(devId)) {
            out.push_back(group->groupId);
        }
    }
    return !out.empty();
}

void SonavelServer::onQueryGroups(const Request& req) {
    // Stays null unless an entry is appended, so a requester with no manager or no visible group
    // gets groups as null.
    Json::Value list(Json::nullValue);
    if (auto manager = findManager(req.connId)) {
        for (const auto& group : groups_) {
            const auto& own = manager->groups;
            // A non-admin sees only the groups whose id is in its own group list.
            if (!manager->isAdmin() &&
                std::find(own.begin(), own.end(), group->groupId) == own.end()) {
                continue;
            }
            Json::Value entry;
            entry["groupId"] = group->groupId;
            entry["groupName"] = group->groupName;
            for (const auto& member : group->members) {
                // Appending through operator[] makes members an array on the first member; a group
                // without members has no members key at all.
                entry["members"].append(member);
            }
            list.append(entry);
        }
    }
    Json::Value msg;
    msg["groups"] = list;
    sendToAll("response-query-groups", msg, nullptr, 0, kServerId);
}

namespace {

// Read, changed and written on the database thread, so that edits of the
// same group from several managers never overwrite each other.
struct MemberEdit {
    bool found = false;
    std::vector<std::string> members;
};

// The job runs later on the database side, so every argument is captured by value and the result
// comes back only through edit.
DbThread::Job editMembers(const std::string& groupId, const std::vector<std::string>& devIds,
                          bool add, const std::shared_ptr<MemberEdit>& edit) {
    return [groupId, devIds, add, edit](Stores& s) {
        std::optional<GroupRow> row;
        if (!s.groups.find(groupId, row)) {
            return false;
        }
        // A group missing from the table is not an error. The job succeeds with found left false,
        // and the completion then changes nothing in memory.
        if (!row) {
            return true;
        }
        EndpointGroup group;
        group.groupId = groupId;
        group.members = EndpointGroup::parseMembers(row->members);
        for (const auto& devId : devIds) {
            if (add) {
                // Ids go through in request order: an id already present is not added again, and
                // each remove takes out one occurrence.
                group.addMember(devId);
            } else {
                group.removeMember(devId);
            }
        }
        edit->found = true;
        // The new list is copied out before the write, and the completion applies it only when ok,
        // so a failed write leaves memory unchanged.
        edit->members = group.members;
        return s.groups.setMembers(groupId, group.membersText());
    };
}

}  // namespace

void SonavelServer::onAddMemberToGroup(const Request& req) {
    editGroupMembers(req, true);
}

void SonavelServer::onDelMemberFromGroup(const Request& req) {
    editGroupMembers(req, false);
}

void SonavelServer::editGroupMembers(const Request& req, bool add) {
    const std::string groupId = req.text("groupId");
    auto edit = std::make_shared<MemberEdit>();
    withDatabase(req, editMembers(groupId, req.texts("endpoints"), add, edit),
                 [this, conn = req.conn, cmd = req.cmd, groupId, edit](bool ok) {
                     if (!ok) {
                         // applyMembers runs only after a successful write of a group that was
                         // found, so memory follows the stored row.
                         refuseWrite(conn, cmd, "the group could not be stored");
                     } else if (edit->found) {
                         applyMembers(groupId, edit->members);
                     }
                 });
}

void SonavelServer::onAddGroup(const Request& req) {
    const std::string groupId = req.text("groupId");
    const std::string groupName = req.text("groupName");
    withDatabase(
        req, [groupId, groupName](Stores& s) { return s.groups.add(groupId, groupName); },
        [this, conn = req.conn, cmd = req.cmd, groupId, groupName](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the group could not be stored");
                return;
            }
            // The group enters groups_ only after the store accepted it, and it starts with no
            // members.
            auto group = std::make_shared<EndpointGroup>();
            group->groupId = groupId;
            group->groupName = groupName;
            // A new group has no members, so no connection or endpoint needs its groups changed.
            groups_.push_back(group);
        });
}

void SonavelServer::onDelGroup(const Request& req) {
    const std::string groupId = req.text("groupId");
    withDatabase(
        req, [groupId](Stores& s) { return s.groups.remove(groupId); },
        [this, conn = req.conn, cmd = req.cmd, groupId](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the group could not be deleted");
                return;
            }
            // forgetGroup drops the group from groups_ and strips its id from every live
            // connection.
            forgetGroup(groupId);
        });
}

void SonavelServer::onUpdateGroup(const Request& req) {
    // A request without groupName is dropped with no reply and nothing stored.
    if (!req.has("groupName")) {
        return;
    }
    const std::string groupId = req.text("groupId");
    const std::string groupName = req.text("groupName");
    withDatabase(
        req, [groupId, groupName](Stores& s) { return s.groups.rename(groupId, groupName); },
        [this, conn = req.conn, cmd = req.cmd, groupId, groupName](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the group could not be stored");
                return;
            }
            // A group that is stored but not in groups_ is renamed only in the table.
            if (auto group = findGroup(groupId)) {
                group->groupName = groupName;
            }
        });
}

void SonavelServer::onClearGroups(const Request& req) {
    withDatabase(
        req, [](Stores& s) { return s.groups.clear(); },
        [this, conn = req.conn, cmd = req.cmd](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the groups could not be deleted");
                return;
            }
            // Connections are cleared before groups_, and both only after table groups was
            // emptied.
            clearConnectionGroups();
            groups_.clear();
        });
}

void SonavelServer::applyMembers(const std::string& groupId,
                                 const std::vector<std::string>& members) {
    auto group = findGroup(groupId);
    if (!group) {
        return;
    }
    // touched holds the old members followed by the new ones, so every id that left, joined or
    // stayed is visited. An id in both lists is visited twice with the same outcome. For example,
    // old {a, b} and new {b, c} removes the group from a and adds it to b and c.
    std::vector<std::string> touched = group->members;
    touched.insert(touched.end(), members.begin(), members.end());
    // Assigned before the loop so that hasMember answers against the new list.
    group->members = members;
    for (const auto& devId : touched) {
        const bool member = group->hasMember(devId);
        // Only an endpoint with a current connection has that connection's groups changed.
        if (auto conn = findConnection(devId)) {
            if (member) {
                addConnectionGroup(conn, groupId);
            } else {
                removeConnectionGroup(conn, groupId);
            }
        }
        // The in-memory endpoint's groups get the same add or remove, guarded so that the id is
        // never listed twice.
        if (auto endpoint = findEndpoint(devId, false)) {
            auto& groups = endpoint->groups;
            auto it = std::find(groups.begin(), groups.end(), groupId);
            if (member && it == groups.end()) {
                groups.push_back(groupId);
            } else if (!member && it != groups.end()) {
                groups.erase(it);
            }
        }
    }
}

void SonavelServer::forgetGroup(const std::string& groupId) {
    auto it = std::find_if(groups_.begin(), groups_.end(),
                           [&](const auto& g) { return g->groupId == groupId; });
    // Even when no group has this id, the id is still stripped from the connections.
    if (it != groups_.end()) {
        groups_.erase(it);
    }
    removeGroupFromConnections(groupId);
}
