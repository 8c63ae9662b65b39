#include "server/core/SonavelServer.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <mutex>

#include "common/Logger.h"
#include "protocol/Commands.h"
#include "server/core/Request.h"
#include "server/transport/Connection.h"

// In the order in which names are compared. A Stored command does all its
// work on the database thread and answers after it, so it may start while the
// connection's earlier writes are still pending; a Memory command waits for
// them, so that it reads what its connection wrote.
const SonavelServer::Command SonavelServer::kCommands[] = {
    {wire::kForwardDataToManager, &SonavelServer::onForwardDataToManager, Access::Open,
     Flow::Memory},
    {wire::kManagerLogin, &SonavelServer::onManagerLogin, Access::Open, Flow::Stored},
    {wire::kManagerLogout, &SonavelServer::onManagerLogout, Access::Open, Flow::Memory},
    {wire::kEndpointLogin, &SonavelServer::onEndpointLogin, Access::Open, Flow::Stored},
    {wire::kUpdateInformation, &SonavelServer::onUpdateInformation, Access::Open, Flow::Memory},
    {wire::kQueryEndpoints, &SonavelServer::onQueryEndpoints, Access::Manager, Flow::Stored},
    {wire::kRemoveEndpoints, &SonavelServer::onRemoveEndpoints, Access::Manager, Flow::Stored},
    {wire::kQueryGroups, &SonavelServer::onQueryGroups, Access::Manager, Flow::Memory},
    {wire::kAddMemberToGroup, &SonavelServer::onAddMemberToGroup, Access::Manager, Flow::Stored},
    {wire::kDelMemberFromGroup, &SonavelServer::onDelMemberFromGroup, Access::Manager,
     Flow::Stored},
    {wire::kAddGroup, &SonavelServer::onAddGroup, Access::Manager, Flow::Stored},
    {wire::kDelGroup, &SonavelServer::onDelGroup, Access::Manager, Flow::Stored},
    {wire::kUpdateGroup, &SonavelServer::onUpdateGroup, Access::Manager, Flow::Stored},
    {wire::kClearGroups, &SonavelServer::onClearGroups, Access::Manager, Flow::Stored},
    {wire::kUploadFileStart, &SonavelServer::onUploadFileStart, Access::Manager, Flow::Stored},
    {wire::kUploadFileData, &SonavelServer::onUploadFileData, Access::Manager, Flow::Memory},
    {wire::kUploadFileTerminate, &SonavelServer::onUploadFileTerminate, Access::Manager,
     Flow::Memory},
    {wire::kUploadFileEnd, &SonavelServer::onUploadFileEnd, Access::Manager, Flow::Memory},
    {wire::kAddSchedule, &SonavelServer::onAddSchedule, Access::Manager, Flow::Stored},
    {wire::kQuerySchedule, &SonavelServer::onQuerySchedule, Access::Manager, Flow::Stored},
    {wire::kDeleteSchedule, &SonavelServer::onDeleteSchedule, Access::Manager, Flow::Stored},
    {wire::kStopNotice, &SonavelServer::onStopNotice, Access::Manager, Flow::Stored},
    {wire::kQueryNotice, &SonavelServer::onQueryNotice, Access::Manager, Flow::Stored},
    {wire::kStopSchedule, &SonavelServer::onStopSchedule, Access::Manager, Flow::Stored},
    {wire::kQueryAccount, &SonavelServer::onQueryAccount, Access::Admin, Flow::Stored},
    {wire::kAppendAccount, &SonavelServer::onAppendAccount, Access::Admin, Flow::Stored},
    {wire::kRemoveAccount, &SonavelServer::onRemoveAccount, Access::Admin, Flow::Stored},
    {wire::kModifyAccount, &SonavelServer::onModifyAccount, Access::Admin, Flow::Stored},
};

SonavelServer::SonavelServer(const ServerConfig& config, WallClock& clock)
    : TcpServer(config.port), config_(config), filesDir_(config.docDir + "/Files"), clock_(clock) {
    // A server without its database still takes connections and plays
    // nothing stored; the open failure is in the log.
    db_.start(config.docDir + "/sonavel.db");
    loadGroups();
}

// Streams post into the message server and the runner uses the database, so
// both end before any member or the base goes away.
SonavelServer::~SonavelServer() {
    stopSchedules();
}

bool SonavelServer::run() {
    gLogger().log("sonavel %s listening on port %u", config_.version.c_str(),
                  static_cast<unsigned>(localPort()));
    runner_.start();
    bool result = TcpServer::run();
    stopSchedules();
    return result;
}

void SonavelServer::stopSchedules() {
    runner_.stop();
    schedules_.stopAll();
}

bool SonavelServer::onCmd(const std::shared_ptr<Connection>& conn, const std::string& connId,
                          const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                          int32_t length) {
    // While an upload check of this connection runs, or a command waits for
    // its connection's writes, everything it sends later waits behind it,
    // built-in commands included, so that its order is kept.
    if (held_.isHeld(conn)) {
        held_.add(conn, cmd, msg, binary, length);
        return true;
    }
    if (pending_.count(conn) != 0 && !startsWhilePending(cmd, conn)) {
        held_.hold(conn);
        held_.add(conn, cmd, msg, binary, length);
        return true;
    }
    if (TcpServer::onCmd(conn, connId, cmd, msg, binary, length)) {
        return true;
    }
    dispatch(Request(conn, connId, cmd, msg, binary, length));
    return true;
}

bool SonavelServer::startsWhilePending(const std::string& cmd,
                                       const std::shared_ptr<Connection>& conn) const {
    const Command* command = find(cmd);
    return command && command->flow == Flow::Stored && allowed(*command, conn);
}

const SonavelServer::Command* SonavelServer::find(const std::string& cmd) {
    for (const Command& command : kCommands) {
        if (cmd == command.name) {
            return &command;
        }
    }
    return nullptr;
}

void SonavelServer::dispatch(const Request& req) {
    const Command* command = find(req.cmd);
    if (!command) {
        gLogger().log("unhandled cmd: %s", req.cmd.c_str());
        return;
    }
    if (!allowed(*command, req.conn)) {
        refuse(*command, req);
        return;
    }
    (this->*command->handler)(req);
}

bool SonavelServer::allowed(const Command& command, const std::shared_ptr<Connection>& conn) const {
    if (!config_.requireLogin || command.access == Access::Open) {
        return true;
    }
    auto manager = managerOf(conn);
    return manager && (command.access == Access::Manager || manager->isAdmin());
}

void SonavelServer::refuse(const Command& command, const Request& req) {
    gLogger().log("refused cmd: %s, %s", req.cmd.c_str(), req.connId.c_str());
    // Only replies that can already carry a failure are sent.
    const std::string name = command.name;
    if (name == "append-account") {
        Json::Value msg;
        msg["success"] = false;
        sendToConn(req.conn, "rsp-append-account", msg);
    } else if (name == "upload-file-start" || name == "upload-file-data" ||
               name == "upload-file-end") {
        replyUpload(req.connId, 2);
    }
}

void SonavelServer::withDatabase(const Request& req, DbThread::Job job,
                                 std::function<void(bool ok)> then) {
    auto conn = req.conn;
    ++pending_[conn];
    db_.post(std::move(job), [this, conn, then = std::move(then)](bool ok) {
        boost::asio::post(ioContext(), [this, conn, then, ok] {
            then(ok);
            auto it = pending_.find(conn);
            if (it != pending_.end() && --it->second == 0) {
                pending_.erase(it);
                replayHeld(conn);
            }
        });
    });
}

void SonavelServer::refuseWrite(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                                const char* reason) {
    gLogger().log("write failed: %s, %s", cmd.c_str(), conn->id.c_str());
    Json::Value msg;
    msg["cmd"] = cmd;
    msg["reason"] = reason;
    sendToConn(conn, "response-refused", msg);
}

Json::Value SonavelServer::serverInfo() const {
    Json::Value info;
    info["version"] = config_.version;
    info["httpPort"] = static_cast<int>(config_.httpPort);
    return info;
}

std::vector<std::string> SonavelServer::managerConnIds() const {
    std::lock_guard<MyMutex> lock(managersMutex_);
    std::vector<std::string> ids;
    ids.reserve(managers_.size());
    for (const auto& manager : managers_) {
        ids.push_back(manager->connId);
    }
    return ids;
}

std::vector<std::shared_ptr<Manager>> SonavelServer::managersCopy() const {
    std::lock_guard<MyMutex> lock(managersMutex_);
    return managers_;
}

std::shared_ptr<Manager> SonavelServer::findManager(const std::string& connId) const {
    std::lock_guard<MyMutex> lock(managersMutex_);
    for (const auto& manager : managers_) {
        if (manager->connId == connId) {
            return manager;
        }
    }
    return nullptr;
}

std::shared_ptr<Manager> SonavelServer::managerOf(const std::shared_ptr<Connection>& conn) const {
    std::lock_guard<MyMutex> lock(managersMutex_);
    for (const auto& manager : managers_) {
        if (manager->conn.lock() == conn) {
            return manager;
        }
    }
    return nullptr;
}

std::shared_ptr<OnlineEndpoint> SonavelServer::findEndpoint(const std::string& devId, bool create) {
    for (const auto& endpoint : endpoints_) {
        if (endpoint->devId == devId) {
            return endpoint;
        }
    }
    if (!create) {
        return nullptr;
    }
    auto endpoint = std::make_shared<OnlineEndpoint>();
    endpoint->devId = devId;
    endpoints_.push_back(endpoint);
    return endpoint;
}
