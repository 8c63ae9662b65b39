/*
 * Tracks endpoint presence and relays traffic between endpoints and managers on the network
 * thread. onRegister, onEndpointLogin and onClosed move a connection through registration, log-in
 * and close, and bump onlineVersion_ whenever a known endpoint's online state may flip. known_
 * mirrors table endpoints after each committed write. Managers receive connect notices and relayed
 * data only for endpoints in one of their groups, as GroupService lists them; disconnect notices
 * go to every manager. listingFor caches endpoint listings by viewer and data versions, so
 * repeated queries reuse one frame.
 */
#include "server/core/PresenceService.h"

#include <map>
#include <vector>

#include "common/Logger.h"
#include "protocol/Commands.h"
#include "server/core/CommandRouter.h"
#include "server/core/GroupService.h"
#include "server/core/LogText.h"
#include "server/core/Request.h"
#include "server/core/ScheduleService.h"
#include "server/core/ServiceContext.h"
#include "server/core/Sessions.h"
#include "server/transport/Connection.h"
#include "server/transport/TcpServer.h"

namespace {

bool isPlain(const Json::Value& v) {
    return !v.isArray() && !v.isObject();
}

// To the manager's own connection, never to whoever holds its id now.
void sendToManager(const Manager& manager, const FramePtr& frame) {
    // A destroyed connection drops the frame silently.
    if (auto conn = manager.conn.lock()) {
        conn->send(frame);
    }
}

Json::Value serverInfo(const ServerConfig& config) {
    Json::Value info;
    info["version"] = config.version;
    info["httpPort"] = static_cast<int>(config.httpPort);
    return info;
}

}  // namespace

PresenceService::PresenceService(const ServiceContext& ctx, GroupService& groups,
                                 ScheduleService& schedules)
    : ctx_(ctx), groups_(groups), schedules_(schedules) {}

void PresenceService::load() {
    std::vector<EndpointRow> rows;
    // When the read fails, known_ stays empty and its version stays 0.
    if (ctx_.db.call([&rows](Stores& s) { return s.endpoints.all(rows); })) {
        known_.load(std::move(rows));
    }
}

void PresenceService::onRegister(const Request& req) {
    // A message or id of the wrong shape registers nothing, not even the
    // empty id; Request logs the bad message, and text() the bad field.
    const Json::Value& msg = req.msg();
    if (!msg.isNull() && !msg.isObject()) {
        return;
    }
    if (!isPlain(req.value("devId"))) {
        // Called only so the bad field gets logged; the result is discarded.
        req.text("devId");
        return;
    }
    // The old id is kept so that both the id left behind and the id taken can count as changes to
    // who is online.
    const std::string before = req.conn->id;
    const std::string devId = req.text("devId");
    // Only the server speaks as the server.
    if (devId == kServerId) {
        ctx_.router.refuse(req, "the server id is the server's own");
        return;
    }
    ctx_.net.registerConnection(req.conn, devId);
    onlineMayChange(before);
    onlineMayChange(devId);
}

void PresenceService::onlineMayChange(const std::string& devId) {
    // Unknown or empty ids never move onlineVersion_, so registrations of connections that are not
    // in table endpoints leave cached listings valid.
    if (!devId.empty() && known_.has(devId)) {
        ++onlineVersion_;
    }
}

bool PresenceService::speaksForItself(const Request& req) {
    // A relayed frame carries its sender's id as "src"; an empty one, or one
    // that another connection holds now, would pass for someone else.
    if (!req.connId.empty() && ctx_.net.findConnection(req.connId) == req.conn) {
        return true;
    }
    ctx_.router.refuse(req, "register before relaying");
    return false;
}

void PresenceService::onForwardData(const Request& req) {
    if (speaksForItself(req)) {
        ctx_.net.forward(req.connId, req.msg(), req.binary, req.length);
    }
}

void PresenceService::onForwardDataToManager(const Request& req) {
    if (!speaksForItself(req)) {
        return;
    }
    const std::string cmd = req.text("cmd");
    const Json::Value msg = req.value("msg");
    // Managers see the relay only when they share a group with the sender; the sending connection
    // itself is skipped even when it is a manager.
    const auto& senderGroups = groups_.groupsOf(req.connId);
    FramePtr frame;
    for (const auto& manager : ctx_.sessions.managers()) {
        if (manager->hasAnyGroup(senderGroups) && manager->conn.lock() != req.conn) {
            // The frame is built once, and only if some manager receives it; with no recipients,
            // nothing is built.
            if (!frame) {
                frame = buildFrame(cmd, msg, req.connId, req.binary, req.length);
            }
            sendToManager(*manager, frame);
        }
    }
}

void PresenceService::onManagerLogout(const Request& req) {
    // Looked up before logOut so the user name is still there to log.
    if (auto manager = ctx_.sessions.of(req.conn)) {
        gLogger().info("manager %s (%s) logged out", logText(manager->userName).c_str(),
                       req.conn->peerAddress().c_str());
    }
    ctx_.sessions.logOut(req.conn);
}

void PresenceService::onEndpointLogin(const Request& req) {
    const std::string devId = req.conn->id;
    const std::string devName = req.text("devName");
    // An endpoint is known by its registered id; without one there is
    // nothing to record or to address.
    if (devId.empty()) {
        ctx_.router.refuse(req, "register before logging in");
        return;
    }
    auto conn = req.conn;
    ctx_.router.withDatabase(
        req, [devId, devName](Stores& s) { return s.endpoints.saveName(devId, devName); },
        [this, conn, devId, devName](bool ok) {
            // A loudspeaker plays even when its record could not be written.
            if (ok) {
                // known_ follows only a committed write, which keeps it equal to the table.
                known_.saveName(devId, devName);
            } else {
                gLogger().error("endpoint record failed: %s", conn->id.c_str());
            }
            if (!conn->isGone()) {
                endpointOnline(conn, devName);
            }
        });
}

// Endpoints send it now and then; nothing of it is kept.
void PresenceService::onUpdateInformation(const Request&) {}

void PresenceService::endpointOnline(const std::shared_ptr<Connection>& conn,
                                     const std::string& devName) {
    const std::string devId = conn->id;
    Json::Value msg;
    msg["devId"] = devId;
    msg["devName"] = devName;
    msg["serverInfo"] = serverInfo(ctx_.config);
    // Marked as logged in before any notice goes out, so that isEndpoint reports it when the
    // connection closes.
    ctx_.sessions.endpointLoggedIn(*conn);
    // One frame is built and shared by the endpoint and every manager in its groups.
    FramePtr frame = buildFrame(wire::kNotifyConnected, msg, kServerId, nullptr, 0);
    conn->send(frame);
    const auto& endpointGroups = groups_.groupsOf(devId);
    for (const auto& manager : ctx_.sessions.managers()) {
        if (manager->hasAnyGroup(endpointGroups)) {
            sendToManager(*manager, frame);
        }
    }
    gLogger().log("endpoint logined: %s, %s", devId.c_str(), devName.c_str());
    // Running schedules are joined last, after the endpoint and its managers know it is online.
    schedules_.joinRunningSchedules(conn);
}

void PresenceService::onClosed(const std::shared_ptr<Connection>& conn) {
    const std::string connId = conn->id;
    // Counted first, whatever kind of connection this was.
    onlineMayChange(connId);
    // Named before the sessions end, for the line a person reads.
    auto session = ctx_.sessions.of(conn);
    const bool endpoint = ctx_.sessions.isEndpoint(*conn);
    // A true result is handled as a manager session ending; a manager's close sends no notice and
    // stops here.
    if (ctx_.sessions.end(*conn)) {
        gLogger().info("manager disconnected: %s", connId.c_str());
        if (session) {
            gLogger().info("manager %s (%s) disconnected", logText(session->userName).c_str(),
                           conn->peerAddress().c_str());
        }
        return;
    }
    // Every other close, by a logged-in endpoint or not, is announced to all managers without a
    // group check.
    FramePtr frame = buildFrame(wire::kNotifyDisconnected, Json::Value(), connId, nullptr, 0);
    for (const auto& manager : ctx_.sessions.managers()) {
        sendToManager(*manager, frame);
    }
    gLogger().info("endpoint disconnected: %s", connId.c_str());
    // A connection that never logged in as an endpoint gets an extra line with its peer address.
    if (!endpoint) {
        gLogger().info("connection %s (%s) closed without logging in", logText(connId).c_str(),
                       conn->peerAddress().c_str());
    }
}

void PresenceService::onQueryEndpoints(const Request& req) {
    ctx_.router.sendListing(req.conn, req.cmd, listingFor(req.conn), true);
}

// Replies go to every connection, so one listing is built once for all
// the managers that see the same endpoints, and again only after a change.
FramePtr PresenceService::listingFor(const std::shared_ptr<Connection>& conn) {
    // The cache key is the viewer text plus three versions. For an admin, viewer stays empty and
    // groups stays 0, so all admins share one entry. A manager in groups a and b gets viewer
    // "a\nb\n" and also depends on the group version.
    auto manager = ctx_.sessions.of(conn);
    Listing wanted;
    wanted.endpoints = known_.version();
    wanted.online = onlineVersion_;
    if (manager && !manager->isAdmin()) {
        wanted.groups = groups_.version();
        for (const auto& id : manager->groups) {
            wanted.viewer += id;
            wanted.viewer += '\n';
        }
    }
    // A connection with no manager session is never cached and gets a listing whose endpoints
    // value is null.
    if (manager) {
        for (const auto& kept : listings_) {
            if (kept.viewer == wanted.viewer && kept.endpoints == wanted.endpoints &&
                kept.groups == wanted.groups && kept.online == wanted.online) {
                return kept.frame;
            }
        }
    }
    Json::Value list(Json::nullValue);
    if (manager) {
        for (const auto& row : known_.rows()) {
            // Admins list every row; other managers list only the endpoints that are in one of
            // their groups.
            if (!manager->hasAnyGroup(groups_.groupsOf(row.devId))) {
                continue;
            }
            Json::Value entry;
            entry["devId"] = row.devId;
            entry["devName"] = row.devName;
            // online is read live from the registered connections, which onlineVersion_ in the key
            // follows.
            entry["online"] = ctx_.net.isRegistered(row.devId);
            list.append(entry);
        }
    }
    Json::Value msg;
    msg["endpoints"] = list;
    wanted.frame = buildFrame("response-query-endpoints", msg, kServerId, nullptr, 0);
    if (manager && wanted.frame) {
        // Only a built frame is kept, at most one per viewer; when kListingsKept entries remain,
        // the oldest goes first.
        std::erase_if(listings_, [&](const Listing& kept) { return kept.viewer == wanted.viewer; });
        if (listings_.size() == kListingsKept) {
            listings_.erase(listings_.begin());
        }
        listings_.push_back(wanted);
    }
    return wanted.frame;
}

void PresenceService::onRemoveEndpoints(const Request& req) {
    const std::vector<std::string> devIds = req.texts("endpoints");
    // The whole request is refused when any one id lies outside the scope, so nothing is removed
    // in part.
    if (!groups_.scopeOf(req.conn).coversEndpoints(devIds)) {
        ctx_.router.refuse(req, "outside the manager's groups");
        return;
    }
    // New member lists of the groups that lost members, written in the same
    // transaction as the removals.
    auto changed = std::make_shared<std::map<std::string, std::vector<std::string>>>();
    auto job = [devIds, changed](Stores& s) {
        for (const auto& devId : devIds) {
            // The first failed removal ends the job with false, before any group is touched.
            if (!s.endpoints.remove(devId)) {
                return false;
            }
        }
        return GroupService::dropMembers(s, devIds, *changed);
    };
    ctx_.router.withDatabase(
        req, job, [this, conn = req.conn, cmd = req.cmd, devIds, changed](bool ok) {
            // On failure, memory is left as it was, still matching the last commit.
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the endpoints could not be removed");
                return;
            }
            // Memory changes only after the commit: the rows first, then each changed group's new
            // member list.
            known_.remove(devIds);
            for (const auto& [groupId, members] : *changed) {
                groups_.applyMembers(groupId, members);
            }
        });
}
