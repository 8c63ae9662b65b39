#include "server/core/SonavelServer.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <mutex>

#include "common/Logger.h"
#include "protocol/Commands.h"
#include "server/core/Request.h"
#include "server/transport/TcpClient.h"

// In the order in which names are compared.
const SonavelServer::Command SonavelServer::kCommands[] = {
    {wire::kForwardDataToManager, &SonavelServer::onForwardDataToManager, Access::Open},
    {wire::kManagerLogin, &SonavelServer::onManagerLogin, Access::Open},
    {wire::kManagerLogout, &SonavelServer::onManagerLogout, Access::Open},
    {wire::kEndpointLogin, &SonavelServer::onEndpointLogin, Access::Open},
    {wire::kUpdateInformation, &SonavelServer::onUpdateInformation, Access::Open},
    {wire::kQueryEndpoints, &SonavelServer::onQueryEndpoints, Access::Manager},
    {wire::kRemoveEndpoints, &SonavelServer::onRemoveEndpoints, Access::Manager},
    {wire::kQueryGroups, &SonavelServer::onQueryGroups, Access::Manager},
    {wire::kAddMemberToGroup, &SonavelServer::onAddMemberToGroup, Access::Manager},
    {wire::kDelMemberFromGroup, &SonavelServer::onDelMemberFromGroup, Access::Manager},
    {wire::kAddGroup, &SonavelServer::onAddGroup, Access::Manager},
    {wire::kDelGroup, &SonavelServer::onDelGroup, Access::Manager},
    {wire::kUpdateGroup, &SonavelServer::onUpdateGroup, Access::Manager},
    {wire::kClearGroups, &SonavelServer::onClearGroups, Access::Manager},
    {wire::kUploadFileStart, &SonavelServer::onUploadFileStart, Access::Manager},
    {wire::kUploadFileData, &SonavelServer::onUploadFileData, Access::Manager},
    {wire::kUploadFileTerminate, &SonavelServer::onUploadFileTerminate, Access::Manager},
    {wire::kUploadFileEnd, &SonavelServer::onUploadFileEnd, Access::Manager},
    {wire::kAddSchedule, &SonavelServer::onAddSchedule, Access::Manager},
    {wire::kQuerySchedule, &SonavelServer::onQuerySchedule, Access::Manager},
    {wire::kDeleteSchedule, &SonavelServer::onDeleteSchedule, Access::Manager},
    {wire::kStopNotice, &SonavelServer::onStopNotice, Access::Manager},
    {wire::kQueryNotice, &SonavelServer::onQueryNotice, Access::Manager},
    {wire::kStopSchedule, &SonavelServer::onStopSchedule, Access::Manager},
    {wire::kQueryAccount, &SonavelServer::onQueryAccount, Access::Admin},
    {wire::kAppendAccount, &SonavelServer::onAppendAccount, Access::Admin},
    {wire::kRemoveAccount, &SonavelServer::onRemoveAccount, Access::Admin},
    {wire::kModifyAccount, &SonavelServer::onModifyAccount, Access::Admin},
};

SonavelServer::SonavelServer(uint16_t port, const std::string& docDir)
    : TcpServer(port), filesDir_(docDir + "/Files"), requireLogin_(getRequireLogin()) {
    // A server without its database still takes connections and plays
    // nothing stored; the open failure is in the log.
    db_.start(docDir + "/sonavel.db");
    loadGroups();
}

// Streams post into the message server and the runner uses the database, so
// both end before any member or the base goes away.
SonavelServer::~SonavelServer() {
    stopSchedules();
}

bool SonavelServer::run() {
    gLogger().logout("sonavel %s listening on port %u", getAppVersion().c_str(),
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

bool SonavelServer::onCmd(const std::shared_ptr<TcpClient>& conn, const std::string& connId,
                          const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                          int32_t length) {
    // While an upload check of this connection runs, everything it sends
    // waits, built-in commands included, so that its order is kept.
    if (held_.isHeld(conn)) {
        held_.add(conn, cmd, msg, binary, length);
        return true;
    }
    if (TcpServer::onCmd(conn, connId, cmd, msg, binary, length)) {
        return true;
    }
    dispatch(Request(conn, connId, cmd, msg, binary, length));
    return true;
}

void SonavelServer::dispatch(const Request& req) {
    for (const Command& command : kCommands) {
        if (req.cmd != command.name) {
            continue;
        }
        if (!allowed(command, req)) {
            refuse(command, req);
            return;
        }
        if (command.handler) {
            (this->*command.handler)(req);
            return;
        }
        break;
    }
    gLogger().logout("unhandled cmd: %s", req.cmd.c_str());
}

bool SonavelServer::allowed(const Command& command, const Request& req) const {
    if (!requireLogin_ || command.access == Access::Open) {
        return true;
    }
    auto manager = managerOf(req.conn);
    return manager && (command.access == Access::Manager || manager->isAdmin());
}

void SonavelServer::refuse(const Command& command, const Request& req) {
    gLogger().logout("refused cmd: %s, %s", req.cmd.c_str(), req.connId.c_str());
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
    held_.hold(req.conn);
    auto conn = req.conn;
    db_.post(std::move(job), [this, conn, then = std::move(then)](bool ok) {
        boost::asio::post(ioContext(), [this, conn, then, ok] {
            then(ok);
            replayHeld(conn);
        });
    });
}

void SonavelServer::refuseWrite(const std::shared_ptr<TcpClient>& conn, const std::string& cmd,
                                const char* reason) {
    gLogger().logout("write failed: %s, %s", cmd.c_str(), conn->id.c_str());
    Json::Value msg;
    msg["cmd"] = cmd;
    msg["reason"] = reason;
    sendToConn(conn, "response-refused", msg);
}

Json::Value SonavelServer::serverInfo() const {
    Json::Value info;
    info["version"] = getAppVersion();
    info["httpPort"] = static_cast<int>(getHttpPort());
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

std::shared_ptr<Manager> SonavelServer::managerOf(const std::shared_ptr<TcpClient>& conn) const {
    std::lock_guard<MyMutex> lock(managersMutex_);
    for (const auto& manager : managers_) {
        if (manager->conn.lock() == conn) {
            return manager;
        }
    }
    return nullptr;
}

std::shared_ptr<_Endpoint> SonavelServer::findEndpoint(const std::string& devId, bool create) {
    for (const auto& endpoint : endpoints_) {
        if (endpoint->devId == devId) {
            return endpoint;
        }
    }
    if (!create) {
        return nullptr;
    }
    auto endpoint = std::make_shared<_Endpoint>();
    endpoint->devId = devId;
    endpoints_.push_back(endpoint);
    return endpoint;
}
