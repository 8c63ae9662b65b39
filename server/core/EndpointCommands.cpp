// Listing and removing endpoints.
#include <algorithm>
#include <map>
#include <memory>

#include "server/core/Request.h"
#include "server/core/SonavelServer.h"

void SonavelServer::onQueryEndpoints(const Request& req) {
    // The job fills this vector and the completion reads it afterwards; both lambdas hold the same
    // shared vector.
    auto rows = std::make_shared<std::vector<EndpointRow>>();
    // Copied out so that the completion needs nothing from req.
    const std::string connId = req.connId;
    withDatabase(
        req, [rows](Stores& s) { return s.endpoints.all(*rows); },
        [this, rows, connId](bool ok) {
            Json::Value list(Json::nullValue);
            // When no manager is found for the connection or the read failed, no rows are added
            // and endpoints is sent as null.
            auto manager = findManager(connId);
            if (manager && ok) {
                // Reused for every row; groupsOfEndpoint clears it before filling it.
                std::vector<std::string> groupIds;
                for (const auto& row : *rows) {
                    // An admin sees every row. Anyone else sees a row only when the endpoint is in
                    // at least one group and hasAnyGroup accepts those ids. For example, an
                    // endpoint in groups A and B is shown to a manager holding B.
                    bool visible = manager->isAdmin() || (groupsOfEndpoint(row.devId, groupIds) &&
                                                          manager->hasAnyGroup(groupIds));
                    if (!visible) {
                        continue;
                    }
                    Json::Value entry;
                    entry["devId"] = row.devId;
                    entry["devName"] = row.devName;
                    // Taken from isRegistered when the reply is built, not from the stored row.
                    entry["online"] = isRegistered(row.devId);
                    list.append(entry);
                }
            }
            Json::Value msg;
            msg["endpoints"] = list;
            sendToAll("response-query-endpoints", msg, nullptr, 0, kServerId);
        });
}

void SonavelServer::onRemoveEndpoints(const Request& req) {
    const std::vector<std::string> devIds = req.texts("endpoints");
    // New member lists of the groups that lost members, written in the same
    // transaction as the removals.
    auto changed = std::make_shared<std::map<std::string, std::vector<std::string>>>();
    auto job = [devIds, changed](Stores& s) {
        for (const auto& devId : devIds) {
            // Any failed removal fails the whole job before any group row is touched.
            if (!s.endpoints.remove(devId)) {
                return false;
            }
        }
        std::vector<GroupRow> rows;
        if (!s.groups.all(rows)) {
            return false;
        }
        for (const auto& row : rows) {
            EndpointGroup group;
            group.members = EndpointGroup::parseMembers(row.members);
            bool lost = false;
            for (const auto& devId : devIds) {
                // The removal is called before the ||, so every id is tried even after an earlier
                // one was found.
                lost = group.removeMember(devId) || lost;
            }
            if (!lost) {
                continue;
            }
            // Only groups that actually lost a member are rewritten.
            if (!s.groups.setMembers(row.groupId, group.membersText())) {
                return false;
            }
            (*changed)[row.groupId] = group.members;
        }
        return true;
    };
    withDatabase(req, job, [this, conn = req.conn, cmd = req.cmd, devIds, changed](bool ok) {
        if (!ok) {
            refuseWrite(conn, cmd, "the endpoints could not be removed");
            return;
        }
        // Memory changes only after the stored removals succeeded. On failure, the endpoints and
        // groups in memory stay as they were.
        std::erase_if(endpoints_, [&](const auto& e) {
            return std::find(devIds.begin(), devIds.end(), e->devId) != devIds.end();
        });
        for (const auto& [groupId, members] : *changed) {
            // applyMembers also moves the group id off the connections and endpoints that left.
            applyMembers(groupId, members);
        }
    });
}
