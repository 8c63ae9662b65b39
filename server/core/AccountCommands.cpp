// Manager accounts; they live only in table account, so that a password the
// configuration tool resets counts at the next log-in.
#include <memory>

#include "server/core/AccountGroups.h"
#include "server/core/Request.h"
#include "server/core/SonavelServer.h"

// Lists every account with its role and its groups split into an array. rows is shared so that the
// database job fills what the reply later reads. A failed read and an empty table both answer a
// null message.
void SonavelServer::onQueryAccount(const Request& req) {
    auto rows = std::make_shared<std::vector<AccountRow>>();
    withDatabase(
        req, [rows](Stores& s) { return s.accounts.all(*rows); },
        [this, conn = req.conn, rows](bool ok) {
            Json::Value msg(Json::nullValue);
            if (ok && !rows->empty()) {
                Json::Value accounts(Json::arrayValue);
                for (const auto& row : *rows) {
                    Json::Value entry;
                    entry["userName"] = row.userName;
                    entry["role"] = row.role;
                    for (const auto& id : splitAccountGroups(row.groups)) {
                        entry["groups"].append(id);
                    }
                    accounts.append(entry);
                }
                msg["accounts"] = accounts;
            }
            sendToConn(conn, "response-account", msg);
        });
}

// Answers success with whether the append committed. The groups arrive as a list and are stored
// joined into one field.
void SonavelServer::onAppendAccount(const Request& req) {
    AccountRow row{req.text("userName"), req.text("password"), req.text("role"),
                   joinAccountGroups(req.texts("groups"))};
    withDatabase(
        req, [row](Stores& s) { return s.accounts.append(row); },
        [this, conn = req.conn](bool ok) {
            Json::Value msg;
            msg["success"] = ok;
            sendToConn(conn, "rsp-append-account", msg);
        });
}

// Sends nothing on success. Only a failed removal gets refuseWrite's response-refused reply.
void SonavelServer::onRemoveAccount(const Request& req) {
    const std::string userName = req.text("userName");
    withDatabase(
        req, [userName](Stores& s) { return s.accounts.remove(userName); },
        [this, conn = req.conn, cmd = req.cmd](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the account could not be removed");
            }
        });
}

// Replaces the account's stored group list through setGroups, joined from the request's list. It
// is silent on success like removal and refused through refuseWrite on failure.
void SonavelServer::onModifyAccount(const Request& req) {
    const std::string userName = req.text("userName");
    const std::string groups = joinAccountGroups(req.texts("groups"));
    withDatabase(
        req, [userName, groups](Stores& s) { return s.accounts.setGroups(userName, groups); },
        [this, conn = req.conn, cmd = req.cmd](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the account could not be stored");
            }
        });
}
