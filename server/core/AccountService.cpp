/*
 * Handles manager accounts and log-in on the network thread. Each handler captures its inputs by
 * value, runs its store work as a withDatabase job and replies from the completion callback.
 * Shared pointers carry results, such as the found row or a changed flag, from the database job to
 * the reply. Log-in holds the connection so later commands wait for its outcome. A password change
 * writes its audit line through changed() only once the current password matched.
 */
#include "server/core/AccountService.h"

#include <memory>
#include <optional>

#include "common/Logger.h"
#include "protocol/Commands.h"
#include "server/core/AccountGroups.h"
#include "server/core/CommandRouter.h"
#include "server/core/LogText.h"
#include "server/core/Request.h"
#include "server/core/ServiceContext.h"
#include "server/core/Sessions.h"
#include "server/db/Schema.h"
#include "server/transport/Connection.h"
#include "server/transport/TcpServer.h"

AccountService::AccountService(const ServiceContext& ctx) : ctx_(ctx) {}

// Runs the lookup at once through ctx_.db.call. The warning needs the read to succeed, the row to
// exist and its stored password to equal defaultAdminDigest().
void AccountService::warnOfDefaultPassword() {
    std::optional<AccountRow> admin;
    if (ctx_.db.call([&admin](Stores& s) { return s.accounts.find("admin", admin); }) && admin &&
        admin->password == defaultAdminDigest()) {
        gLogger().warn("the admin account still has its default password: change it");
    }
}

void AccountService::refuseLogin(const Request& req) {
    Json::Value msg;
    msg["err"] = 1;
    ctx_.net.sendToConn(req.conn, wire::kResponseManagerLogin, msg);
}

// The user name comes from the session, not from the message, so a manager can only change its own
// password.
void AccountService::onChangePassword(const Request& req) {
    auto manager = ctx_.sessions.of(req.conn);
    if (!manager) {
        ctx_.router.refuse(req, "log in first");
        return;
    }
    const std::string userName = manager->userName;
    const std::string current = req.text("password");
    const std::string next = req.text("newPassword");
    auto changed = std::make_shared<bool>(false);
    ctx_.router.withDatabase(
        req,
        [userName, current, next, changed](Stores& s) {
            std::optional<AccountRow> row;
            if (!s.accounts.find(userName, row)) {
                return false;
            }
            // A missing row or a wrong current password returns true, so the job counts as done
            // while changed stays false. The reply then says success false, with no refuseWrite.
            if (!row || row->password != current) {
                return true;
            }
            *changed = true;
            return s.accounts.setPassword(userName, next);
        },
        [this, conn = req.conn, actor = ctx_.router.actorOf(req.conn), cmd = req.cmd, userName,
         changed](bool ok) {
            const bool done = ok && *changed;
            Json::Value msg;
            msg["success"] = done;
            ctx_.net.sendToConn(conn, wire::kResponseChangePassword, msg);
            if (done) {
                gLogger().info("change-password: %s, changed", userName.c_str());
                ctx_.router.changed(actor, cmd, Json::Value());
            } else {
                gLogger().warn("change-password: %s, refused", userName.c_str());
            }
        });
}

void AccountService::refuseChangePassword(const Request& req) {
    Json::Value msg;
    msg["success"] = false;
    ctx_.net.sendToConn(req.conn, wire::kResponseChangePassword, msg);
}

void AccountService::onManagerLogin(const Request& req) {
    const std::string password = req.text("password");
    const std::string userName = req.text("userName");
    auto account = std::make_shared<std::optional<AccountRow>>();
    auto conn = req.conn;
    // What the connection may do changes with the log-in: its later commands
    // wait for the answer instead of being judged by the old rights.
    ctx_.router.hold(conn);
    // The hold ends when this job's reply has run: the router drops the pending count to zero and
    // resumes the connection, replaying what waited under the new session.
    ctx_.router.withDatabase(
        req, [userName, account](Stores& s) { return s.accounts.find(userName, *account); },
        [this, conn, password, userName, account](bool) {
            // err is 0 for a match, 2 for a wrong password and 1 when no row came back. A failed
            // lookup also gives 1, since ok is ignored.
            int code = 1;
            Json::Value msg;
            if (*account) {
                // The request's password is compared with the stored value exactly as both are.
                code = (*account)->password == password ? 0 : 2;
            }
            // Logged in after its connection ended: nobody to keep.
            if (code == 0 && !conn->isGone()) {
                const std::string& role = (*account)->role;
                ctx_.sessions.logIn(conn, userName, role, splitAccountGroups((*account)->groups));
                msg["role"] = role;
            }
            msg["err"] = code;
            ctx_.net.sendToConn(conn, "response-manager-login", msg);
            const std::string who = logText(userName);
            const std::string from = conn->peerAddress();
            if (code == 0) {
                // Two lines per outcome: the first by connection id, the second naming the manager
                // through logText and the peer address.
                gLogger().info("manager-login: %s, %d", conn->id.c_str(), code);
                gLogger().info("manager %s logged in from %s", who.c_str(), from.c_str());
            } else {
                gLogger().warn("manager-login: %s, %d", conn->id.c_str(), code);
                gLogger().warn("log-in refused for %s from %s: %s", who.c_str(), from.c_str(),
                               code == 1 ? "no such account" : "wrong password");
            }
        });
}

// Builds the same reply as SonavelServer::onQueryAccount, but sends it through sendListing, which
// refuses a listing too large for one frame.
void AccountService::onQueryAccount(const Request& req) {
    auto rows = std::make_shared<std::vector<AccountRow>>();
    ctx_.router.withDatabase(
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
            ctx_.router.sendListing(conn, wire::kQueryAccount, "response-account", msg, false);
        });
}

// A failed append answers success false rather than response-refused. refuseAppend sends the same
// reply when the router turns the command away.
void AccountService::onAppendAccount(const Request& req) {
    AccountRow row{req.text("userName"), req.text("password"), req.text("role"),
                   joinAccountGroups(req.texts("groups"))};
    ctx_.router.withDatabase(
        req, [row](Stores& s) { return s.accounts.append(row); },
        [this, conn = req.conn](bool ok) {
            Json::Value msg;
            msg["success"] = ok;
            ctx_.net.sendToConn(conn, "rsp-append-account", msg);
        });
}

void AccountService::refuseAppend(const Request& req) {
    Json::Value msg;
    msg["success"] = false;
    ctx_.net.sendToConn(req.conn, "rsp-append-account", msg);
}

// Silent on success. refuseWrite also raises the router's refusal count, so no audit line is
// written for a failed removal.
void AccountService::onRemoveAccount(const Request& req) {
    const std::string userName = req.text("userName");
    ctx_.router.withDatabase(
        req, [userName](Stores& s) { return s.accounts.remove(userName); },
        [this, conn = req.conn, cmd = req.cmd](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the account could not be removed");
            }
        });
}

// Only the group list is rewritten; a failure is refused like a removal.
void AccountService::onModifyAccount(const Request& req) {
    const std::string userName = req.text("userName");
    const std::string groups = joinAccountGroups(req.texts("groups"));
    ctx_.router.withDatabase(
        req, [userName, groups](Stores& s) { return s.accounts.setGroups(userName, groups); },
        [this, conn = req.conn, cmd = req.cmd](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the account could not be stored");
            }
        });
}
