/*
 * Routes each incoming command by name to its handler after the access and text checks, and orders
 * each connection's commands around its database jobs. route() queues a command behind a held
 * connection, holds the connection when the command must wait for pending writes, or dispatches
 * it. withDatabase() counts jobs per connection in pending_, posts each job to the database thread
 * and runs its reply back on the network io_context. When a connection's count drops to zero, its
 * held commands are replayed through route().
 */
#include "server/core/CommandRouter.h"

#include <boost/asio/post.hpp>
#include <cstring>
#include <exception>

#include "common/Logger.h"
#include "protocol/Commands.h"
#include "server/core/LogText.h"
#include "server/core/Sessions.h"
#include "server/core/TextChecks.h"
#include "server/transport/Connection.h"
#include "server/transport/TcpServer.h"

CommandRouter::CommandRouter(TcpServer& net, DbThread& db, const Sessions& sessions,
                             bool requireLogin)
    : net_(net), db_(db), sessions_(sessions), requireLogin_(requireLogin) {}

// byName_ keys are views of the route names and its values point into routes_, so it is rebuilt
// whenever the vector is replaced. With duplicate names, emplace keeps the first.
void CommandRouter::setRoutes(std::vector<Route> routes) {
    routes_ = std::move(routes);
    byName_.clear();
    for (const Route& route : routes_) {
        byName_.emplace(route.name, &route);
    }
}

const CommandRouter::Route* CommandRouter::find(const std::string& cmd) const {
    auto it = byName_.find(cmd);
    return it == byName_.end() ? nullptr : it->second;
}

void CommandRouter::route(const std::shared_ptr<Connection>& conn, const std::string& connId,
                          const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                          int32_t length) {
    // While the connection is held, everything it sends waits behind, so
    // that its order is kept.
    if (held_.isHeld(conn)) {
        held_.add(conn, cmd, msg, binary, length);
        return;
    }
    const Route* route = find(cmd);
    // A command that may not start while writes are pending holds the connection itself, so it and
    // everything after it wait for resume().
    if (pending_.count(conn) != 0 && !startsWhilePending(route, conn)) {
        held_.hold(conn);
        held_.add(conn, cmd, msg, binary, length);
        return;
    }
    dispatch(route, Request(conn, connId, cmd, msg, binary, length));
}

void CommandRouter::dispatch(const Route* route, const Request& req) {
    if (!route) {
        gLogger().warn("unhandled cmd: %s", req.cmd.c_str());
        return;
    }
    // Unknown commands are dropped without a reply, and access is checked before the text checks,
    // so a sender without access learns nothing about its fields.
    if (!allowed(*route, req.conn)) {
        gLogger().warn("refused cmd: %s, %s", req.cmd.c_str(), req.connId.c_str());
        answerRefused(*route, req, "not allowed on this connection");
        return;
    }
    std::string field;
    std::string rule;
    if (findBadText(req.cmd, req.msg(), field, rule)) {
        gLogger().warn("bad text: %s, %s, %s", req.cmd.c_str(), field.c_str(), req.connId.c_str());
        answerRefused(*route, req, rule.c_str());
        return;
    }
    // Replayed commands run outside the connection's own guard: one bad
    // message must cost only itself here too.
    try {
        route->handler(req);
    } catch (const std::exception& e) {
        gLogger().error("cmd err: %s: %s", req.cmd.c_str(), e.what());
    } catch (...) {
        gLogger().error("cmd err: %s: unknown error", req.cmd.c_str());
    }
}

bool CommandRouter::startsWhilePending(const Route* route,
                                       const std::shared_ptr<Connection>& conn) const {
    // Unknown, Memory and disallowed commands wait, and a disallowed one is refused on replay.
    // Stored starts at once, as does everything when log-in is not required. StoredUnlessLimited
    // starts only for an admin, so a non-admin manager's command waits behind its own writes.
    if (!route || route->flow == Flow::Memory || !allowed(*route, conn)) {
        return false;
    }
    if (route->flow == Flow::Stored || !requireLogin_) {
        return true;
    }
    auto manager = sessions_.of(conn);
    return manager && manager->isAdmin();
}

bool CommandRouter::allowed(const Route& route, const std::shared_ptr<Connection>& conn) const {
    if (!requireLogin_ || route.access == Access::Anyone) {
        return true;
    }
    auto manager = sessions_.of(conn);
    // Peer also admits an endpoint session; InGroups needs only a manager here.
    switch (route.access) {
        case Access::Peer:
            return manager || sessions_.isEndpoint(*conn);
        case Access::Manager:
        case Access::InGroups:
            return manager != nullptr;
        case Access::Admin:
            return manager && manager->isAdmin();
        case Access::Anyone:
            break;
    }
    return true;
}

void CommandRouter::refuse(const Request& req, const char* reason) {
    gLogger().warn("refused cmd: %s, %s", req.cmd.c_str(), req.connId.c_str());
    // A command with no route gets the log line but no reply.
    if (const Route* route = find(req.cmd)) {
        answerRefused(*route, req, reason);
    }
}

void CommandRouter::answerRefused(const Route& route, const Request& req, const char* reason) {
    ++refusals_;
    gLogger().warn("%s by %s refused: %s", req.cmd.c_str(), actorOf(req.conn).c_str(), reason);
    // A route's own refused handler replaces the generic reply, e.g. refuseLogin answers err 1.
    if (route.refused) {
        route.refused(req);
        return;
    }
    Json::Value msg;
    msg["cmd"] = req.cmd;
    msg["reason"] = reason;
    net_.sendToConn(req.conn, wire::kResponseRefused, msg);
}

void CommandRouter::withDatabase(const Request& req, DbThread::Job job,
                                 std::function<void(bool ok)> then) {
    auto conn = req.conn;
    const Route* route = find(req.cmd);
    // Only AfterWrite routes get an audit line here. The others leave actor and what empty, which
    // skips building them.
    const bool audited = route && route->audit.when == Audit::When::AfterWrite;
    // Who and what are taken now; the reply may come after the session ended.
    std::string actor = audited ? actorOf(conn) : "";
    std::string what = audited ? auditedFields(*route, req.msg()) : "";
    ++jobsStarted_;
    // Each job raises the connection's count. A later command that must wait holds the connection
    // until the count is back at zero.
    ++pending_[conn];
    db_.post(std::move(job), [this, conn, cmd = req.cmd, then = std::move(then), audited,
                              actor = std::move(actor), what = std::move(what)](bool ok) {
        // Posting back to the network io_context runs then, pending_ and the counters on the same
        // thread as route().
        boost::asio::post(net_.ioContext(), [this, conn, cmd, then, audited, actor, what, ok] {
            // Snapshots that show afterwards whether then refused or started another job. E.g. a
            // failed onRemoveAccount calls refuseWrite, refusals_ rises by one, and no audit line
            // is written.
            const uint64_t refusals = refusals_;
            const uint64_t jobs = jobsStarted_;
            bool replied = false;
            try {
                then(ok);
                replied = true;
            } catch (const std::exception& e) {
                gLogger().error("cmd err: reply: %s", e.what());
            } catch (...) {
                gLogger().error("cmd err: reply: unknown error");
            }
            // A reply that starts another job leaves the line to that job's.
            if (audited && ok && replied && refusals == refusals_ && jobs == jobsStarted_) {
                writeAudit(actor, cmd, what);
            }
            auto it = pending_.find(conn);
            // The count drops even when then threw, so a failed reply still lets the held commands
            // run.
            if (it != pending_.end() && --it->second == 0) {
                pending_.erase(it);
                resume(conn);
            }
        });
    });
}

void CommandRouter::hold(const std::shared_ptr<Connection>& conn) {
    held_.hold(conn);
}

void CommandRouter::resume(const std::shared_ptr<Connection>& conn) {
    // A replayed command may hold the connection again; route() then queues
    // the rest behind it.
    for (auto& item : held_.release(conn)) {
        // The replay passes the connection's current id, not the connId it had when the frame
        // arrived.
        route(item.conn, item.conn->id, item.cmd, item.msg, item.binary.data(),
              static_cast<int32_t>(item.binary.size()));
    }
}

void CommandRouter::sendListing(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                                const std::string& replyCmd, const Json::Value& msg, bool toAll) {
    sendListing(conn, cmd, buildFrame(replyCmd, msg, kServerId, nullptr, 0), toAll);
}

void CommandRouter::sendListing(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                                const FramePtr& frame, bool toAll) {
    // A null frame means the reply did not fit. conn alone then gets response-refused naming cmd,
    // even when toAll was asked.
    if (!frame) {
        gLogger().warn("reply too large: %s, %s", cmd.c_str(), conn->id.c_str());
        Json::Value msg;
        msg["cmd"] = cmd;
        msg["reason"] = "the reply is too large for one frame";
        net_.sendToConn(conn, wire::kResponseRefused, msg);
    } else if (toAll) {
        net_.deliverToAll(frame, kServerId);
    } else {
        conn->send(frame);
    }
}

void CommandRouter::refuseWrite(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                                const char* reason) {
    // Counted as a refusal, so the withDatabase reply that calls this writes no audit line for the
    // failed write.
    ++refusals_;
    gLogger().error("write failed: %s, %s", cmd.c_str(), conn->id.c_str());
    gLogger().error("%s by %s failed: %s", cmd.c_str(), actorOf(conn).c_str(), reason);
    Json::Value msg;
    msg["cmd"] = cmd;
    msg["reason"] = reason;
    net_.sendToConn(conn, wire::kResponseRefused, msg);
}

std::string CommandRouter::actorOf(const std::shared_ptr<Connection>& conn) const {
    auto manager = sessions_.of(conn);
    // Without a session the actor reads "(not logged in) from" followed by the peer address.
    return (manager ? logText(manager->userName) : std::string("(not logged in)")) + " from " +
           conn->peerAddress();
}

void CommandRouter::changed(const std::string& actor, const std::string& cmd,
                            const Json::Value& fields) {
    const Route* route = find(cmd);
    writeAudit(actor, cmd, route ? auditedFields(*route, fields) : "");
}

std::string CommandRouter::auditedFields(const Route& route, const Json::Value& fields) const {
    std::string what;
    // Fields that are absent or null are left out: with audit fields userName and role and a
    // message holding only userName, the result is " userName=" followed by logValue of it.
    for (const char* field : route.audit.fields) {
        const Json::Value* value =
            fields.isObject() ? fields.find(field, field + std::strlen(field)) : nullptr;
        if (value && !value->isNull()) {
            what += ' ';
            what += field;
            what += '=';
            what += logValue(*value);
        }
    }
    return what;
}

void CommandRouter::writeAudit(const std::string& actor, const std::string& cmd,
                               const std::string& what) {
    gLogger().info("audit: %s: %s%s", actor.c_str(), cmd.c_str(), what.c_str());
}
