#pragma once
// The schedule commands of managers, and endpoints that come online joining
// the schedules already running. Network thread; the runner plays the
// schedules on threads of its own.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/db/Stores.h"

class Connection;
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
    void joinRunningSchedules(const std::shared_ptr<Connection>& conn);

private:
    using Handler = std::function<void(const Request&)>;
    // Database thread: the stored targets a command would touch.
    using TargetsJob = std::function<bool(Stores&, std::vector<std::string>& targets)>;

    // Runs act at once when the connection's scope has no limit; otherwise
    // once the stored targets it touches are read and found inside it, and
    // refuses the command when they are not.
    void whenInScope(const Request& req, TargetsJob readTargets, Handler act);
    // Refuses an "add-schedule" whose values could never run; true when
    // they hold.
    bool valuesHold(const Request& req);
    static TargetsJob targetOf(const std::string& scheduleId);
    void deleteSchedule(const Request& req);
    void stopSchedule(const Request& req);
    void stopNotices(const Request& req);

    const ServiceContext& ctx_;
    ScheduleRegistry& registry_;
    const GroupService& groups_;
};
