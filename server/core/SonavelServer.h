#pragma once
// The application server: it owns the message server, the database thread,
// the services and the schedule runner, and routes every command through one
// table. Commands run on the network thread, which never waits for the disk:
// every statement runs on the database thread, and a command's reply leaves
// after its write committed.

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/core/AccountService.h"
#include "server/core/CommandRouter.h"
#include "server/core/FileService.h"
#include "server/core/GroupService.h"
#include "server/core/PresenceService.h"
#include "server/core/ScheduleService.h"
#include "server/core/ServerConfig.h"
#include "server/core/ServiceContext.h"
#include "server/core/Sessions.h"
#include "server/core/UploadService.h"
#include "server/db/DbThread.h"
#include "server/schedule/ScheduleHost.h"
#include "server/schedule/ScheduleRegistry.h"
#include "server/schedule/ScheduleRunner.h"
#include "server/schedule/ScheduleTime.h"
#include "server/transport/MessageHandler.h"
#include "server/transport/TcpServer.h"

class SonavelServer : public MessageHandler, public ScheduleHost {
public:
    // Throws as TcpServer does when the port cannot be listened on, and when
    // the database does not open. The clock serves the schedule commands and
    // the runner alike.
    explicit SonavelServer(const ServerConfig& config, WallClock& clock = systemWallClock());
    ~SonavelServer() override;
    SonavelServer(const SonavelServer&) = delete;
    SonavelServer& operator=(const SonavelServer&) = delete;

    // Starts the schedule runner, runs the event loop on the calling thread
    // until stop(), then stops the runner and every stream.
    bool run();
    // Any thread.
    void stop() { net_.stop(); }
    uint16_t localPort() const { return net_.localPort(); }
    // 0 when the WebSocket port could not be listened on (logged).
    uint16_t webSocketPort() const { return net_.webSocketPort(); }
    boost::asio::io_context& ioContext() { return net_.ioContext(); }
    // Connection ids of the logged-in managers, in log-in order; any thread.
    std::vector<std::string> managerConnIds() const { return sessions_.managerConnIds(); }

    // MessageHandler: network thread.
    void onMessage(const std::shared_ptr<Connection>& conn, const std::string& connId,
                   const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                   int32_t length) override;
    void onClosed(const std::shared_ptr<Connection>& conn) override;
    const std::vector<std::string>& groupsOf(const Connection& conn) const override;

    // ScheduleHost: any thread.
    DbThread& database() override { return db_; }
    ScheduleRegistry& scheduleRegistry() override { return schedules_; }
    void queueForTarget(const Target& target, const std::string& cmd, const Json::Value& msg,
                        const uint8_t* binary, size_t length) override;
    void sendToConnection(const std::string& connectionId, const std::string& cmd,
                          const Json::Value& msg) override;
    std::vector<std::string> managerConnectionIds() override { return sessions_.managerConnIds(); }
    std::string filesFolder() override { return config_.docDir + "/Files"; }

private:
    std::vector<CommandRouter::Route> routes();
    void stopSchedules();

    const ServerConfig config_;
    WallClock& clock_;
    TcpServer net_;
    DbThread db_;
    Sessions sessions_;
    CommandRouter router_;
    const ServiceContext ctx_;
    ScheduleRegistry schedules_;
    GroupService groups_;
    AccountService accounts_;
    ScheduleService scheduling_;
    PresenceService presence_;
    UploadService uploads_;
    FileService files_;
    ScheduleRunner runner_{*this, clock_};
};
