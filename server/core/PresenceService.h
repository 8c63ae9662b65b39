#pragma once
// Who is connected: registration, endpoint and manager log-in state, the
// notices that tell managers, the relays between peers, and the endpoint
// list with its online flags. Network thread.

#include <memory>
#include <string>

class Connection;
class GroupService;
class Request;
class ScheduleService;
struct ServiceContext;

class PresenceService {
public:
    PresenceService(const ServiceContext& ctx, GroupService& groups, ScheduleService& schedules);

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
    void endpointOnline(const std::shared_ptr<Connection>& conn, const std::string& devName);

    const ServiceContext& ctx_;
    GroupService& groups_;
    ScheduleService& schedules_;
};
