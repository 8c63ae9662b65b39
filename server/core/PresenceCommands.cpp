// Log-ins, presence notices and the relay of endpoint data to managers.
#include <algorithm>
#include <mutex>
#include <optional>

#include "common/Logger.h"
#include "server/core/AccountGroups.h"
#include "server/core/Request.h"
#include "server/core/SonavelServer.h"
#include "server/transport/Connection.h"

// Relays an endpoint's cmd and msg, with any binary payload, to each manager whose canAccess
// accepts the sending connection. The sender's connection id goes with it.
void SonavelServer::onForwardDataToManager(const Request& req) {
    const std::string cmd = req.text("cmd");
    const Json::Value msg = req.value("msg");
    for (const auto& manager : managersCopy()) {
        if (manager->canAccess(*req.conn)) {
            sendToOne(manager->connId, cmd, msg, req.binary, req.length, req.connId);
        }
    }
}

void SonavelServer::onManagerLogin(const Request& req) {
    const std::string password = req.text("password");
    const std::string userName = req.text("userName");
    // Shared between the database job and the reply callback, so the row found on the database
    // thread reaches the callback.
    auto account = std::make_shared<std::optional<AccountRow>>();
    auto conn = req.conn;
    // What the connection may do changes with the log-in: its later commands
    // wait for the answer instead of being judged by the old rights.
    held_.hold(conn);
    withDatabase(
        req, [userName, account](Stores& s) { return s.accounts.find(userName, *account); },
        [this, conn, password, userName, account](bool) {
            // Reply codes: 1 when no account matches userName, 2 for a wrong password, 0 on
            // success.
            int code = 1;
            Json::Value msg;
            if (*account) {
                code = (*account)->password == password ? 0 : 2;
            }
            // Logged in after its connection ended: nobody to keep.
            if (code == 0 && !conn->isGone()) {
                const std::string connId = conn->id;
                // A manager already recorded for this connection id is reused, so a repeated
                // log-in leaves one entry whose fields take the new account's values.
                auto manager = findManager(connId);
                std::lock_guard<MyMutex> lock(managersMutex_);
                if (!manager) {
                    manager = std::make_shared<Manager>();
                    managers_.push_back(manager);
                }
                manager->role = (*account)->role;
                manager->groups = splitAccountGroups((*account)->groups);
                manager->userName = userName;
                manager->connId = connId;
                manager->conn = conn;
                msg["role"] = manager->role;
            }
            // A reply is sent whatever the code; only success adds role.
            msg["err"] = code;
            sendToConn(conn, "response-manager-login", msg);
            gLogger().log("manager-login: %s, %d", conn->id.c_str(), code);
        });
}

// Matched by the live connection object, so an entry whose connection is already destroyed is not
// found here.
void SonavelServer::onManagerLogout(const Request& req) {
    std::lock_guard<MyMutex> lock(managersMutex_);
    auto it = std::find_if(managers_.begin(), managers_.end(),
                           [&](const auto& m) { return m->conn.lock() == req.conn; });
    if (it != managers_.end()) {
        managers_.erase(it);
    }
}

void SonavelServer::onEndpointLogin(const Request& req) {
    const std::string devId = req.conn->id;
    const std::string devName = req.text("devName");
    auto conn = req.conn;
    withDatabase(
        req, [devId, devName](Stores& s) { return s.endpoints.saveName(devId, devName); },
        [this, conn, devName](bool ok) {
            // A loudspeaker plays even when its record could not be written.
            if (!ok) {
                gLogger().log("endpoint record failed: %s", conn->id.c_str());
            }
            // Checked after the write because the connection may have closed while the database
            // job ran.
            if (!conn->isGone()) {
                endpointOnline(conn, devName);
            }
        });
}

// Endpoints send it now and then; nothing of it is kept.
void SonavelServer::onUpdateInformation(const Request&) {}

void SonavelServer::endpointOnline(const std::shared_ptr<Connection>& conn,
                                   const std::string& devName) {
    const std::string devId = conn->id;
    auto endpoint = findEndpoint(devId, true);
    endpoint->devName = devName;

    groupsOfEndpoint(devId, endpoint->groups);
    if (!endpoint->groups.empty()) {
        setConnectionGroups(conn, endpoint->groups);
    }

    Json::Value msg;
    msg["devId"] = devId;
    msg["devName"] = devName;
    msg["serverInfo"] = serverInfo();
    // The endpoint gets its own notify-connected first, then each manager that canAccess it; every
    // copy is sent as from kServerId.
    sendToOne(devId, "notify-connected", msg, nullptr, 0, kServerId);
    for (const auto& manager : managersCopy()) {
        if (manager->canAccess(*conn)) {
            sendToOne(manager->connId, "notify-connected", msg, nullptr, 0, kServerId);
        }
    }
    gLogger().log("endpoint logined: %s, %s", devId.c_str(), devName.c_str());
    // Running schedules are joined only after the endpoint and the managers have been told.
    joinRunningSchedules(devId);
}

void SonavelServer::onDisconnect(const std::shared_ptr<Connection>& conn) {
    TcpServer::onDisconnect(conn);
    const std::string connId = conn->id;
    bool wasManager = false;
    {
        std::lock_guard<MyMutex> lock(managersMutex_);
        auto it = std::find_if(managers_.begin(), managers_.end(),
                               [&](const auto& m) { return m->connId == connId; });
        if (it != managers_.end()) {
            managers_.erase(it);
            wasManager = true;
        }
    }
    if (wasManager) {
        gLogger().log("manager disconnected: %s", connId.c_str());
    } else {
        for (const auto& id : managerConnIds()) {
            sendToOne(id, "notify-disconnected", Json::Value(), nullptr, 0, connId);
        }
        gLogger().log("endpoint disconnected: %s", connId.c_str());
    }
    // endpoints_ is changed without managersMutex_; only the first entry with this devId is
    // removed.
    auto it = std::find_if(endpoints_.begin(), endpoints_.end(),
                           [&](const auto& e) { return e->devId == connId; });
    if (it != endpoints_.end()) {
        endpoints_.erase(it);
    }
}
