#pragma once
// The application server: log-ins, presence, endpoints, groups, accounts and
// file upload on top of the message server. Commands and onDisconnect run on
// the network thread, which never waits for the disk: every statement runs on
// the database thread, and a command's reply leaves after its write committed.
// managerConnIds may be called from any thread.

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/MyMutex.h"
#include "server/core/CommandHold.h"
#include "server/core/EndpointGroup.h"
#include "server/core/FileContext.h"
#include "server/core/Manager.h"
#include "server/core/OnlineEndpoint.h"
#include "server/core/ServerConfig.h"
#include "server/core/WorkerThread.h"
#include "server/db/DbThread.h"
#include "server/schedule/ScheduleHost.h"
#include "server/schedule/ScheduleRegistry.h"
#include "server/schedule/ScheduleRunner.h"
#include "server/schedule/ScheduleTime.h"
#include "server/transport/TcpServer.h"

class Request;

class SonavelServer : public TcpServer, public ScheduleHost {
public:
    // The clock serves the schedule commands and the runner alike.
    explicit SonavelServer(const ServerConfig& config, WallClock& clock = systemWallClock());
    ~SonavelServer() override;

    // Starts the schedule runner, runs the event loop on the calling thread
    // until stop(), then stops the runner and every stream.
    bool run() override;
    bool onAccept(const std::shared_ptr<Connection>& conn,
                  const boost::system::error_code& error) override;
    void onDisconnect(const std::shared_ptr<Connection>& conn) override;
    bool onCmd(const std::shared_ptr<Connection>& conn, const std::string& connId,
               const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
               int32_t length) override;

    // {"version", "httpPort"}, sent with every "notify-connected".
    Json::Value serverInfo() const;
    // Connection ids of the logged-in managers, in list order.
    std::vector<std::string> managerConnIds() const;

    std::shared_ptr<Manager> findManager(const std::string& connId) const;
    std::shared_ptr<OnlineEndpoint> findEndpoint(const std::string& devId, bool create);
    std::shared_ptr<EndpointGroup> findGroup(const std::string& groupId) const;
    // Ids of the groups that list devId, in group order; true when any.
    bool groupsOfEndpoint(const std::string& devId, std::vector<std::string>& out) const;
    // Schedules (any thread).
    DbThread& database() override { return db_; }
    ScheduleRegistry& scheduleRegistry() override { return schedules_; }
    void queueForTarget(const Target& target, const std::string& cmd, const Json::Value& msg,
                        const uint8_t* binary, size_t length) override;
    void sendToConnection(const std::string& connectionId, const std::string& cmd,
                          const Json::Value& msg) override;
    std::vector<std::string> managerConnectionIds() override { return managerConnIds(); }
    std::string filesFolder() override { return filesDir_; }
    // Network thread: does the target reach the endpoint with this id.
    bool targetMatches(const Target& target, const std::string& endpointId) const;
    // Network thread: sends the endpoint the "do-schedule" of every running
    // schedule that targets it.
    void joinRunningSchedules(const std::string& endpointId);

private:
    using Handler = void (SonavelServer::*)(const Request&);
    enum class Access { Open, Manager, Admin };
    // Stored: answered on the database thread, in order with the connection's
    // writes. Memory: answered on the network thread once they are done.
    enum class Flow { Stored, Memory };
    struct Command {
        const char* name;
        Handler handler;
        Access access;
        Flow flow;
    };
    static const Command kCommands[];

    static const Command* find(const std::string& cmd);
    // Whether cmd may go ahead while its connection's database jobs are pending.
    bool startsWhilePending(const std::string& cmd, const std::shared_ptr<Connection>& conn) const;
    void dispatch(const Request& req);
    bool allowed(const Command& command, const std::shared_ptr<Connection>& conn) const;
    void refuse(const Command& command, const Request& req);
    std::shared_ptr<Manager> managerOf(const std::shared_ptr<Connection>& conn) const;
    // Runs job on the database thread; then, back on the network thread,
    // then(ok) runs. Jobs run in the order posted, so each connection's
    // replies keep its order; once none of its jobs is pending, the commands
    // that waited for them are handled.
    void withDatabase(const Request& req, DbThread::Job job, std::function<void(bool ok)> then);
    // The added reply of a command that has no reply able to say no.
    void refuseWrite(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                     const char* reason);
    std::vector<std::shared_ptr<Manager>> managersCopy() const;

    // Log-ins and presence.
    void onForwardDataToManager(const Request& req);
    void onManagerLogin(const Request& req);
    void onManagerLogout(const Request& req);
    void onEndpointLogin(const Request& req);
    void onUpdateInformation(const Request& req);
    void endpointOnline(const std::shared_ptr<Connection>& conn, const std::string& devName);

    // Endpoints and groups.
    void onQueryEndpoints(const Request& req);
    void onRemoveEndpoints(const Request& req);
    void onQueryGroups(const Request& req);
    void onAddMemberToGroup(const Request& req);
    void onDelMemberFromGroup(const Request& req);
    void onAddGroup(const Request& req);
    void onDelGroup(const Request& req);
    void onUpdateGroup(const Request& req);
    void onClearGroups(const Request& req);
    void loadGroups();
    // Memory side of the group edits, once their writes have committed.
    void editGroupMembers(const Request& req, bool add);
    void applyMembers(const std::string& groupId, const std::vector<std::string>& members);
    void forgetGroup(const std::string& groupId);

    // The group lists of open connections, which deliveries to groups read.
    // Network thread only, like the deliveries themselves.
    void setConnectionGroups(const std::shared_ptr<Connection>& conn,
                             const std::vector<std::string>& groupIds);
    void addConnectionGroup(const std::shared_ptr<Connection>& conn, const std::string& groupId);
    void removeConnectionGroup(const std::shared_ptr<Connection>& conn, const std::string& groupId);
    void removeGroupFromConnections(const std::string& groupId);
    void clearConnectionGroups();

    // Accounts.
    void onQueryAccount(const Request& req);
    void onAppendAccount(const Request& req);
    void onRemoveAccount(const Request& req);
    void onModifyAccount(const Request& req);

    // File upload.
    void onUploadFileStart(const Request& req);
    void onUploadFileData(const Request& req);
    void onUploadFileTerminate(const Request& req);
    void onUploadFileEnd(const Request& req);
    void replyUpload(const std::string& connId, int code);
    void recordUpload(const std::shared_ptr<Connection>& conn,
                      const std::shared_ptr<FileContext>& upload);
    void replayHeld(const std::shared_ptr<Connection>& conn);

    // Schedules.
    void onAddSchedule(const Request& req);
    void onQuerySchedule(const Request& req);
    void onDeleteSchedule(const Request& req);
    void onStopSchedule(const Request& req);
    void onStopNotice(const Request& req);
    void onQueryNotice(const Request& req);
    void stopSchedules();

    // Every accepted connection that is still alive, for group edits that
    // reach all of them.
    std::vector<std::weak_ptr<Connection>> connections_;
    std::vector<std::shared_ptr<OnlineEndpoint>> endpoints_;
    std::vector<std::shared_ptr<EndpointGroup>> groups_;
    std::map<std::string, std::shared_ptr<FileContext>> uploads_;
    // The schedule runner reads the managers too, so the list has a lock of its own.
    std::vector<std::shared_ptr<Manager>> managers_;
    mutable MyMutex managersMutex_;
    const ServerConfig config_;
    std::string filesDir_;
    DbThread db_;
    CommandHold held_;
    // Database jobs in flight, per connection.
    std::map<std::shared_ptr<Connection>, int> pending_;
    // The runner goes before the registry, and both before the database.
    ScheduleRegistry schedules_;
    WallClock& clock_;
    ScheduleRunner runner_{*this, clock_};
    // Last, so that it is joined before anything its jobs use goes away.
    WorkerThread checker_;
};
