/*
 * Holds the endpoint groups in memory for the manager commands and keeps them in step with table
 * groups. Each edit runs its stored change through the router's withDatabase and touches groups_
 * only in the completion, after the write succeeded. Every change to membership then calls
 * reindex, which rebuilds groupsOf_ from groups_ and bumps version_. scopeOf decides which groups
 * and endpoints the requesting manager may act on, and the member, add, delete and rename commands
 * check it before any database work. groups_ and the index stay empty until load has run.
 */
#include "server/core/GroupService.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "server/core/CommandRouter.h"
#include "server/core/Request.h"
#include "server/core/ServiceContext.h"
#include "server/core/Sessions.h"
#include "server/transport/Connection.h"
#include "server/transport/TcpServer.h"

namespace {

// Read, changed and written on the database thread, so that edits of the
// same group from several managers never overwrite each other.
struct MemberEdit {
    bool found = false;
    std::vector<std::string> members;
};

DbThread::Job editStoredMembers(const std::string& groupId, const std::vector<std::string>& devIds,
                                bool add, const std::shared_ptr<MemberEdit>& edit) {
    return [groupId, devIds, add, edit](Stores& s) {
        std::optional<GroupRow> row;
        if (!s.groups.find(groupId, row)) {
            return false;
        }
        if (!row) {
            return true;
        }
        EndpointGroup group;
        group.groupId = groupId;
        group.members = EndpointGroup::parseMembers(row->members);
        for (const auto& devId : devIds) {
            if (add) {
                group.addMember(devId);
            } else {
                group.removeMember(devId);
            }
        }
        edit->found = true;
        edit->members = group.members;
        return s.groups.setMembers(groupId, group.membersText());
    };
}

}  // namespace

GroupService::GroupService(const ServiceContext& ctx) : ctx_(ctx) {}

void GroupService::load() {
    groups_.clear();
    std::vector<GroupRow> rows;
    // Uses a blocking ctx_.db.call. A failed read leaves groups_ empty, and reindex still runs, so
    // groupsOf_ and version_ match it.
    if (ctx_.db.call([&rows](Stores& s) { return s.groups.all(rows); })) {
        for (const auto& row : rows) {
            groups_.push_back(
                {row.groupId, row.groupName, EndpointGroup::parseMembers(row.members)});
        }
    }
    reindex();
}

void GroupService::reindex() {
    // version_ rises on every rebuild, even when nothing changed.
    ++version_;
    groupsOf_.clear();
    for (const auto& group : groups_) {
        for (const auto& devId : group.members) {
            auto& ids = groupsOf_[devId];
            // A member listed twice still names its group once.
            if (ids.empty() || ids.back() != group.groupId) {
                ids.push_back(group.groupId);
            }
        }
    }
}

const std::vector<std::string>& GroupService::groupsOf(const std::string& devId) const {
    // A static empty vector lets every lookup return a reference. A returned reference into
    // groupsOf_ lasts only until the next reindex clears the map.
    static const std::vector<std::string> none;
    // An empty id is never looked up, so it belongs to no group.
    if (devId.empty()) {
        return none;
    }
    auto it = groupsOf_.find(devId);
    return it == groupsOf_.end() ? none : it->second;
}

ManagerScope GroupService::scopeOf(const std::shared_ptr<Connection>& conn) const {
    // With login not required, every connection gets the same default scope as an admin.
    if (!ctx_.config.requireLogin) {
        return ManagerScope();
    }
    auto manager = ctx_.sessions.of(conn);
    // No session any more (a scope judged again after a read, once the
    // connection ended): nothing is covered, never everything.
    if (!manager) {
        return ManagerScope({}, *this);
    }
    if (manager->isAdmin()) {
        return ManagerScope();
    }
    return ManagerScope(manager->groups, *this);
}

// Looks only at groups_, not at table groups.
bool GroupService::has(const std::string& groupId) const {
    return std::any_of(groups_.begin(), groups_.end(),
                       [&](const EndpointGroup& g) { return g.groupId == groupId; });
}

// The pointer points into groups_ and becomes invalid after any push_back or erase on it.
EndpointGroup* GroupService::find(const std::string& groupId) {
    for (auto& group : groups_) {
        if (group.groupId == groupId) {
            return &group;
        }
    }
    return nullptr;
}

// Runs inside a database job on the stored rows, not on groups_. Each group that loses at least
// one of devIds is rewritten, and its new list goes into changed, for the caller to pass to
// applyMembers after the job succeeded. A failed read or write returns false at once, and changed
// may then hold the groups rewritten so far.
bool GroupService::dropMembers(Stores& s, const std::vector<std::string>& devIds,
                               std::map<std::string, std::vector<std::string>>& changed) {
    std::vector<GroupRow> rows;
    if (!s.groups.all(rows)) {
        return false;
    }
    for (const auto& row : rows) {
        EndpointGroup group;
        group.members = EndpointGroup::parseMembers(row.members);
        bool lost = false;
        for (const auto& devId : devIds) {
            // The removal is called before the ||, so every id is tried even after an earlier one
            // was found.
            lost = group.removeMember(devId) || lost;
        }
        if (!lost) {
            continue;
        }
        if (!s.groups.setMembers(row.groupId, group.membersText())) {
            return false;
        }
        changed[row.groupId] = group.members;
    }
    return true;
}

void GroupService::applyMembers(const std::string& groupId,
                                const std::vector<std::string>& members) {
    if (EndpointGroup* group = find(groupId)) {
        // Replaces the whole list and rebuilds the whole index; a group not held in memory is
        // ignored.
        group->members = members;
        reindex();
    }
}

void GroupService::onQueryGroups(const Request& req) {
    Json::Value list(Json::nullValue);
    // A connection without a session gets an empty listing, with groups sent as null.
    if (auto manager = ctx_.sessions.of(req.conn)) {
        for (const auto& group : groups_) {
            const auto& own = manager->groups;
            if (!manager->isAdmin() &&
                std::find(own.begin(), own.end(), group.groupId) == own.end()) {
                continue;
            }
            Json::Value entry;
            entry["groupId"] = group.groupId;
            entry["groupName"] = group.groupName;
            for (const auto& member : group.members) {
                entry["members"].append(member);
            }
            list.append(entry);
        }
    }
    Json::Value msg;
    msg["groups"] = list;
    ctx_.router.sendListing(req.conn, req.cmd, "response-query-groups", msg, true);
}

void GroupService::onAddMemberToGroup(const Request& req) {
    editMembers(req, true);
}

void GroupService::onDelMemberFromGroup(const Request& req) {
    editMembers(req, false);
}

void GroupService::editMembers(const Request& req, bool add) {
    const std::string groupId = req.text("groupId");
    const std::vector<std::string> devIds = req.texts("endpoints");
    // Adding pulls endpoints into the group: they must already be the
    // manager's; taking them out of one of its groups needs only the group.
    const ManagerScope scope = scopeOf(req.conn);
    // For example, adding x and y to group G needs G, x and y all covered, while removing them
    // needs only G.
    if (!scope.coversGroup(groupId) || (add && !scope.coversEndpoints(devIds))) {
        ctx_.router.refuse(req, "outside the manager's groups");
        return;
    }
    // The job fills it and the completion reads it; both capture the same shared object.
    auto edit = std::make_shared<MemberEdit>();
    ctx_.router.withDatabase(req, editStoredMembers(groupId, devIds, add, edit),
                             [this, conn = req.conn, cmd = req.cmd, groupId, edit](bool ok) {
                                 if (!ok) {
                                     ctx_.router.refuseWrite(conn, cmd,
                                                             "the group could not be stored");
                                 } else if (edit->found) {
                                     // Applied only for a group found in the table, and only after
                                     // its write succeeded.
                                     applyMembers(groupId, edit->members);
                                 }
                             });
}

// Sends the refusal itself, so a caller only has to return when this gives false.
bool GroupService::inScope(const Request& req, const std::string& groupId) const {
    if (scopeOf(req.conn).coversGroup(groupId)) {
        return true;
    }
    ctx_.router.refuse(req, "outside the manager's groups");
    return false;
}

void GroupService::onAddGroup(const Request& req) {
    const std::string groupId = req.text("groupId");
    // The scope is checked against the id about to be created, before any stored work.
    if (!inScope(req, groupId)) {
        return;
    }
    const std::string groupName = req.text("groupName");
    ctx_.router.withDatabase(
        req, [groupId, groupName](Stores& s) { return s.groups.add(groupId, groupName); },
        [this, conn = req.conn, cmd = req.cmd, groupId, groupName](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the group could not be stored");
                return;
            }
            // A new group has no members, so groupsOf_ needs no rebuild.
            groups_.push_back({groupId, groupName, {}});
        });
}

void GroupService::onDelGroup(const Request& req) {
    const std::string groupId = req.text("groupId");
    if (!inScope(req, groupId)) {
        return;
    }
    ctx_.router.withDatabase(
        req, [groupId](Stores& s) { return s.groups.remove(groupId); },
        [this, conn = req.conn, cmd = req.cmd, groupId](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the group could not be deleted");
                return;
            }
            // Every group with this id leaves groups_, and the rebuilt index then no longer names
            // it for any endpoint.
            std::erase_if(groups_, [&](const auto& g) { return g.groupId == groupId; });
            reindex();
        });
}

void GroupService::onUpdateGroup(const Request& req) {
    // Without groupName the request gets no reply and nothing is stored.
    if (!req.has("groupName")) {
        return;
    }
    const std::string groupId = req.text("groupId");
    const std::string groupName = req.text("groupName");
    // Checked after both fields are read and before the rename is stored.
    if (!inScope(req, groupId)) {
        return;
    }
    ctx_.router.withDatabase(
        req, [groupId, groupName](Stores& s) { return s.groups.rename(groupId, groupName); },
        [this, conn = req.conn, cmd = req.cmd, groupId, groupName](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the group could not be stored");
                return;
            }
            // A rename changes no membership, so there is no reindex.
            if (EndpointGroup* group = find(groupId)) {
                group->groupName = groupName;
            }
        });
}

void GroupService::onClearGroups(const Request& req) {
    ctx_.router.withDatabase(
        req, [](Stores& s) { return s.groups.clear(); },
        [this, conn = req.conn, cmd = req.cmd](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the groups could not be deleted");
                return;
            }
            // groups_ and the index are emptied only once the table has been cleared.
            groups_.clear();
            reindex();
        });
}
