#pragma once
// The schedule commands of managers, and endpoints that come online joining
// the schedules already running. Network thread; the runner plays the
// schedules on threads of its own.

#include <string>

class GroupService;
class Request;
class ScheduleRegistry;
struct ServiceContext;

class ScheduleService {
public:
    ScheduleService(const ServiceContext& ctx, ScheduleRegistry& registry,
                    const GroupService& groups);

    void onAddSchedule(const Request& req);
    void onQuerySchedule(const Request& req);
    void onDeleteSchedule(const Request& req);
    void onStopSchedule(const Request& req);
    void onStopNotice(const Request& req);
    void onQueryNotice(const Request& req);
    // Sends the endpoint the "do-schedule" of every running schedule that
    // reaches it.
    void joinRunningSchedules(const std::string& endpointId);

private:
    const ServiceContext& ctx_;
    ScheduleRegistry& registry_;
    const GroupService& groups_;
};
