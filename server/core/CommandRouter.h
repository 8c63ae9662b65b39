#pragma once
// Hands every frame to the handler of its command, after checking who may
// send it, and keeps each connection's commands in order around the database:
// a command that reads memory waits until the connection's earlier writes
// have committed. Writes the audit line of every change a command made.
// Network thread.

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/Frame.h"
#include "server/core/CommandHold.h"
#include "server/core/Request.h"
#include "server/db/DbThread.h"

class Connection;
class Sessions;
class TcpServer;

class CommandRouter {
public:
    // Who may send a command when log-in is required; without that setting
    // every command is open, as it always was.
    enum class Access {
        Anyone,
        // A logged-in manager or an endpoint that has logged in.
        Peer,
        Manager,
        // A logged-in manager, on what lies inside its groups unless it is an
        // admin: the handler checks what the command touches.
        InGroups,
        Admin,
    };
    // Stored: answered on the database thread, in order with the connection's
    // writes, so it may start while they are pending. Memory: reads memory on
    // the network thread, so it waits for them. StoredUnlessLimited: Stored,
    // but waits like Memory for a manager limited to its groups, whose scope
    // check reads the memberships its earlier writes may change.
    enum class Flow { Stored, Memory, StoredUnlessLimited };
    // Whether a command changes something, and which fields of its message
    // its audit line names (never a password). AfterWrite: the line is
    // written once the command's last database job committed with nothing
    // refused. ByService: the service calls changed() itself, where success
    // is more than a committed job (an upload, a password that matched).
    struct Audit {
        enum class When { Never, AfterWrite, ByService };
        When when = When::Never;
        std::vector<const char*> fields;
    };
    using Handler = std::function<void(const Request&)>;
    struct Route {
        const char* name;
        Access access;
        Flow flow;
        Audit audit;
        Handler handler;
        // The command's own error reply; without one a refusal answers
        // "response-refused".
        Handler refused = nullptr;
    };

    CommandRouter(TcpServer& net, DbThread& db, const Sessions& sessions, bool requireLogin);

    void setRoutes(std::vector<Route> routes);
    // One frame from conn; connId is its id when the frame arrived.
    void route(const std::shared_ptr<Connection>& conn, const std::string& connId,
               const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
               int32_t length);

    // Runs job on the database thread; then, back on the network thread,
    // then(ok) runs. Jobs run in the order posted, so each connection's
    // replies keep its order.
    void withDatabase(const Request& req, DbThread::Job job, std::function<void(bool ok)> then);
    // Everything conn sends from now on waits until resume(conn), or until
    // its pending database jobs are done.
    void hold(const std::shared_ptr<Connection>& conn);
    // Handles, in order, what waited.
    void resume(const std::shared_ptr<Connection>& conn);
    // Who sends on conn and from where, as an audit line names them:
    // `admin from 10.0.0.7:51022`; taken when the command comes, since the
    // session may end before the change is done.
    std::string actorOf(const std::shared_ptr<Connection>& conn) const;
    // The audit line of a change that is done: "audit: <actor>: <cmd>" and
    // the route's fields, read from fields.
    void changed(const std::string& actor, const std::string& cmd, const Json::Value& fields);
    // Logs "refused cmd", and who was refused and why, and answers the
    // command's error reply.
    void refuse(const Request& req, const char* reason);
    // A listing for conn, or for every registered connection when toAll; one
    // too large for a frame is refused to conn instead of reaching nobody.
    void sendListing(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                     const std::string& replyCmd, const Json::Value& msg, bool toAll);
    void sendListing(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                     const FramePtr& frame, bool toAll);
    // The added reply of a write command whose own reply cannot say no.
    void refuseWrite(const std::shared_ptr<Connection>& conn, const std::string& cmd,
                     const char* reason);

private:
    // The route's audited fields as the line shows them: " name=value"...
    std::string auditedFields(const Route& route, const Json::Value& fields) const;
    void writeAudit(const std::string& actor, const std::string& cmd, const std::string& what);
    const Route* find(const std::string& cmd) const;
    bool allowed(const Route& route, const std::shared_ptr<Connection>& conn) const;
    bool startsWhilePending(const Route* route, const std::shared_ptr<Connection>& conn) const;
    void dispatch(const Route* route, const Request& req);
    void answerRefused(const Route& route, const Request& req, const char* reason);

    TcpServer& net_;
    DbThread& db_;
    const Sessions& sessions_;
    const bool requireLogin_;
    std::vector<Route> routes_;
    std::unordered_map<std::string_view, const Route*> byName_;
    CommandHold held_;
    // Database jobs in flight, per connection.
    std::map<std::shared_ptr<Connection>, int> pending_;
    // Counted so that a reply can tell whether it refused its command or
    // started a further job for it.
    uint64_t refusals_ = 0;
    uint64_t jobsStarted_ = 0;
};
