#include "server/core/SonavelServer.h"

#include <stdexcept>

#include "common/Logger.h"
#include "protocol/Commands.h"
#include "server/transport/Connection.h"

SonavelServer::SonavelServer(const ServerConfig& config, WallClock& clock)
    : config_(config),
      clock_(clock),
      net_(config_.port, *this),
      router_(net_, db_, sessions_, config_.requireLogin),
      ctx_{net_, db_, router_, sessions_, config_, clock_},
      groups_(ctx_),
      accounts_(ctx_),
      scheduling_(ctx_, schedules_, groups_),
      presence_(ctx_, groups_, scheduling_),
      uploads_(ctx_),
      files_(ctx_) {
    // Browsers are an addition: without their port the bells still ring.
    try {
        net_.listenWebSockets(config_.webSocketPort);
    } catch (const boost::system::system_error& e) {
        gLogger().error("websockets not taken: 127.0.0.1 port %u: %s",
                        static_cast<unsigned>(config_.webSocketPort), e.what());
    }
    // Never without its database: every account, group and schedule is in
    // it. The host checked the file; this is one that failed in between.
    const std::string database = config_.docDir + "/sonavel.db";
    if (!db_.start(database)) {
        throw std::runtime_error("database " + database + " did not open");
    }
    groups_.load();
    presence_.load();
    accounts_.warnOfDefaultPassword();
    router_.setRoutes(routes());
}

// Who may send what, at a glance. The access column applies when log-in is
// required (secure mode); in open mode every command is open, as designed.
// Every relay, registration and text is checked in both modes. Stored
// commands do their work on the database thread and answer after it; Memory
// commands wait for their connection's earlier writes, so that they read
// what it wrote ("add-schedule" checks that its groups exist). The audit
// column says which commands change something and what their audit line
// names; passwords never.
std::vector<CommandRouter::Route> SonavelServer::routes() {
    using Access = CommandRouter::Access;
    using Flow = CommandRouter::Flow;
    auto to = [](auto* service,
                 void (std::remove_pointer_t<decltype(service)>::*handler)(const Request&)) {
        return [service, handler](const Request& req) { (service->*handler)(req); };
    };
    auto presence = &presence_;
    auto groups = &groups_;
    auto accounts = &accounts_;
    auto uploads = &uploads_;
    auto files = &files_;
    auto schedules = &scheduling_;
    const auto refuseUpload = to(uploads, &UploadService::refuse);
    using Audit = CommandRouter::Audit;
    const Audit reads;
    auto changes = [](std::vector<const char*> fields) {
        return Audit{Audit::When::AfterWrite, std::move(fields)};
    };
    auto byService = [](std::vector<const char*> fields) {
        return Audit{Audit::When::ByService, std::move(fields)};
    };
    return {
        {wire::kRegister, Access::Anyone, Flow::Memory, reads,
         to(presence, &PresenceService::onRegister)},
        {wire::kForwardData, Access::Peer, Flow::Memory, reads,
         to(presence, &PresenceService::onForwardData)},
        {wire::kForwardDataToManager, Access::Peer, Flow::Memory, reads,
         to(presence, &PresenceService::onForwardDataToManager)},
        {wire::kManagerLogin, Access::Anyone, Flow::Stored, reads,
         to(accounts, &AccountService::onManagerLogin), to(accounts, &AccountService::refuseLogin)},
        {wire::kManagerLogout, Access::Anyone, Flow::Memory, reads,
         to(presence, &PresenceService::onManagerLogout)},
        {wire::kEndpointLogin, Access::Anyone, Flow::Stored, reads,
         to(presence, &PresenceService::onEndpointLogin)},
        {wire::kUpdateInformation, Access::Anyone, Flow::Memory, reads,
         to(presence, &PresenceService::onUpdateInformation)},
        {wire::kQueryEndpoints, Access::Manager, Flow::Memory, reads,
         to(presence, &PresenceService::onQueryEndpoints)},
        {wire::kRemoveEndpoints, Access::InGroups, Flow::StoredUnlessLimited,
         changes({"endpoints"}), to(presence, &PresenceService::onRemoveEndpoints)},
        {wire::kQueryGroups, Access::Manager, Flow::Memory, reads,
         to(groups, &GroupService::onQueryGroups)},
        {wire::kAddMemberToGroup, Access::InGroups, Flow::StoredUnlessLimited,
         changes({"groupId", "endpoints"}), to(groups, &GroupService::onAddMemberToGroup)},
        {wire::kDelMemberFromGroup, Access::InGroups, Flow::StoredUnlessLimited,
         changes({"groupId", "endpoints"}), to(groups, &GroupService::onDelMemberFromGroup)},
        {wire::kAddGroup, Access::InGroups, Flow::StoredUnlessLimited,
         changes({"groupId", "groupName"}), to(groups, &GroupService::onAddGroup)},
        {wire::kDelGroup, Access::InGroups, Flow::StoredUnlessLimited, changes({"groupId"}),
         to(groups, &GroupService::onDelGroup)},
        {wire::kUpdateGroup, Access::InGroups, Flow::StoredUnlessLimited,
         changes({"groupId", "groupName"}), to(groups, &GroupService::onUpdateGroup)},
        {wire::kClearGroups, Access::Admin, Flow::Stored, changes({}),
         to(groups, &GroupService::onClearGroups)},
        {wire::kUploadFileStart, Access::Manager, Flow::Stored, byService({"fileName"}),
         to(uploads, &UploadService::onUploadFileStart), refuseUpload},
        {wire::kUploadFileData, Access::Manager, Flow::Memory, reads,
         to(uploads, &UploadService::onUploadFileData), refuseUpload},
        {wire::kUploadFileTerminate, Access::Manager, Flow::Memory, reads,
         to(uploads, &UploadService::onUploadFileTerminate)},
        {wire::kUploadFileEnd, Access::Manager, Flow::Memory, byService({"fileName"}),
         to(uploads, &UploadService::onUploadFileEnd), refuseUpload},
        {wire::kQueryFiles, Access::Manager, Flow::Stored, reads,
         to(files, &FileService::onQueryFiles)},
        {wire::kDeleteFile, Access::Admin, Flow::Stored, changes({"fileName"}),
         to(files, &FileService::onDeleteFile)},
        {wire::kAddSchedule, Access::InGroups, Flow::Memory,
         changes({"id", "type", "dest", "startTime", "duration", "repeat", "content"}),
         to(schedules, &ScheduleService::onAddSchedule)},
        {wire::kQuerySchedule, Access::Manager, Flow::Stored, reads,
         to(schedules, &ScheduleService::onQuerySchedule)},
        {wire::kDeleteSchedule, Access::InGroups, Flow::StoredUnlessLimited, changes({"id"}),
         to(schedules, &ScheduleService::onDeleteSchedule)},
        {wire::kStopNotice, Access::InGroups, Flow::StoredUnlessLimited, changes({}),
         to(schedules, &ScheduleService::onStopNotice)},
        {wire::kQueryNotice, Access::Manager, Flow::Stored, reads,
         to(schedules, &ScheduleService::onQueryNotice)},
        {wire::kStopSchedule, Access::InGroups, Flow::StoredUnlessLimited, changes({"id"}),
         to(schedules, &ScheduleService::onStopSchedule)},
        {wire::kQueryAccount, Access::Admin, Flow::Stored, reads,
         to(accounts, &AccountService::onQueryAccount)},
        {wire::kAppendAccount, Access::Admin, Flow::Stored, changes({"userName", "role", "groups"}),
         to(accounts, &AccountService::onAppendAccount),
         to(accounts, &AccountService::refuseAppend)},
        {wire::kRemoveAccount, Access::Admin, Flow::Stored, changes({"userName"}),
         to(accounts, &AccountService::onRemoveAccount)},
        {wire::kModifyAccount, Access::Admin, Flow::Stored, changes({"userName", "groups"}),
         to(accounts, &AccountService::onModifyAccount)},
        {wire::kChangePassword, Access::Manager, Flow::Stored, byService({}),
         to(accounts, &AccountService::onChangePassword),
         to(accounts, &AccountService::refuseChangePassword)},
    };
}

// Streams post into the message server and the runner uses the database, so
// both end first; then the database runs what was posted while every service
// its jobs use is still there.
SonavelServer::~SonavelServer() {
    stopSchedules();
    db_.stop();
}

bool SonavelServer::run() {
    gLogger().log("sonavel %s listening on port %u", config_.version.c_str(),
                  static_cast<unsigned>(localPort()));
    if (webSocketPort() != 0) {
        gLogger().log("websockets on 127.0.0.1 port %u", static_cast<unsigned>(webSocketPort()));
    }
    runner_.start();
    bool result = net_.run();
    stopSchedules();
    return result;
}

void SonavelServer::stopSchedules() {
    runner_.stop();
    schedules_.stopAll();
}

void SonavelServer::onMessage(const std::shared_ptr<Connection>& conn, const std::string& connId,
                              const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                              int32_t length) {
    router_.route(conn, connId, cmd, msg, binary, length);
}

void SonavelServer::onClosed(const std::shared_ptr<Connection>& conn) {
    uploads_.onClosed(*conn);
    presence_.onClosed(conn);
}

// Group traffic reaches a connection once it has logged in as an endpoint, so
// that an endpoint coming online hears of running schedules from the server
// first.
const std::vector<std::string>& SonavelServer::groupsOf(const Connection& conn) const {
    static const std::vector<std::string> none;
    return sessions_.isEndpoint(conn) ? groups_.groupsOf(conn.id) : none;
}

void SonavelServer::queueForTarget(const Target& target, const std::string& cmd,
                                   const Json::Value& msg, const uint8_t* binary, size_t length) {
    net_.postToTarget(target, cmd, msg, binary, static_cast<int32_t>(length));
}

void SonavelServer::sendToConnection(const std::string& connectionId, const std::string& cmd,
                                     const Json::Value& msg) {
    net_.sendToOne(connectionId, cmd, msg, nullptr, 0, kServerId);
}
