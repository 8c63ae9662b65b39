#pragma once
// Who is connected: registration, endpoint and manager log-in state, the
// notices that tell managers, the relays between peers, and the endpoint
// list with its online flags. Network thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "server/core/KnownEndpoints.h"

class Connection;
class GroupService;
class Request;
class ScheduleService;
struct ServiceContext;

class PresenceService {
public:
    PresenceService(const ServiceContext& ctx, GroupService& groups, ScheduleService& schedules);

    // Reads table endpoints; before the network thread runs.
    void load();

    void onRegister(const Request& req);
    void onForwardData(const Request& req);
    void onForwardDataToManager(const Request& req);
    void onEndpointLogin(const Request& req);
    void onUpdateInformation(const Request& req);
    void onManagerLogout(const Request& req);
    void onQueryEndpoints(const Request& req);
    void onRemoveEndpoints(const Request& req);
    // The connection has ended and left the registry.
    void onClosed(const std::shared_ptr<Connection>& conn);

private:
    // One query-endpoints reply, kept until what it shows may have changed.
    struct Listing {
        std::string viewer;  // empty for admins; else the manager's group ids
        uint64_t endpoints = 0;
        uint64_t groups = 0;  // 0 for admins, who see every endpoint
        uint64_t online = 0;
        FramePtr frame;
    };
    static constexpr size_t kListingsKept = 8;

    void endpointOnline(const std::shared_ptr<Connection>& conn, const std::string& devName);
    FramePtr listingFor(const std::shared_ptr<Connection>& conn);
    // Refuses a relay whose sender does not hold its id.
    bool speaksForItself(const Request& req);
    // Notes that a known endpoint may have come online or gone offline.
    void onlineMayChange(const std::string& devId);

    const ServiceContext& ctx_;
    GroupService& groups_;
    ScheduleService& schedules_;
    KnownEndpoints known_;
    // Changes when the online flag of a known endpoint may have changed.
    uint64_t onlineVersion_ = 0;
    // Newest last.
    std::vector<Listing> listings_;
};
