/*
 * Gives sonavelctl request and answer exchanges over one ClientConnection that all calls share.
 * open connects and registers under a connection id. login sends the user and the password digest
 * and keeps that message. request, requestMaybe, waitFor and barrier then match replies by command
 * name, each wait bounded by the timeout. Messages that do not match a wait are read and dropped,
 * so a wait only sees what arrives during it. requestMaybe and barrier resend the kept log-in
 * message, so login must run before them.
 */
#include "clients/ctl/ManagerClient.h"

#include "common/Platform.h"
#include "protocol/Commands.h"

bool ManagerClient::open(const std::string& host, uint16_t port, const std::string& connId,
                         std::string& error) {
    if (!conn_.open(host, port, timeoutMs_, error)) {
        return false;
    }
    Json::Value reg;
    reg["devId"] = connId;
    // Registration has no reply that is awaited; only a failed send is detected.
    if (!conn_.send(wire::kRegister, reg)) {
        error = "connection lost while registering";
        return false;
    }
    return true;
}

bool ManagerClient::login(const std::string& user, const std::string& passwordDigest,
                          std::string& error) {
    Json::Value msg;
    msg["userName"] = user;
    msg["password"] = passwordDigest;
    Json::Value reply;
    if (!request(wire::kManagerLogin, msg, wire::kResponseManagerLogin, reply, error)) {
        return false;
    }
    // The message is kept as soon as a reply arrives, even when the log-in is refused; callers
    // treat false as failure.
    login_ = msg;
    // A missing or non-integer err becomes -1 and is reported as an unexpected answer.
    const int err = reply.isObject() && reply["err"].isIntegral() ? reply["err"].asInt() : -1;
    switch (err) {
        case 0:
            return true;
        case 1:
            error = "log-in refused: no account named " + user;
            return false;
        case 2:
            error = "log-in refused: wrong password for " + user;
            return false;
        default:
            error = "log-in refused: unexpected answer " + reply.toStyledString();
            return false;
    }
}

bool ManagerClient::send(const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                         int32_t length) {
    return conn_.send(cmd, msg, binary, length);
}

bool ManagerClient::waitFor(const std::function<bool(const ClientMessage&)>& accept,
                            ClientMessage& out, std::string& error) {
    // One deadline covers the whole wait, so skipped messages do not extend it: with 5000 ms and a
    // non-matching message at 3000 ms, 2000 ms remain.
    const int64_t deadline = gettime2() + timeoutMs_;
    for (;;) {
        const int64_t left = deadline - gettime2();
        if (left <= 0) {
            error = "no answer from the server within " + std::to_string(timeoutMs_) + " ms";
            return false;
        }
        switch (conn_.read(static_cast<int>(left), out)) {
            case ClientConnection::ReadStatus::Message:
                if (accept(out)) {
                    return true;
                }
                break;
            // A read timeout goes back to the deadline check at the top of the loop.
            case ClientConnection::ReadStatus::Timeout:
                break;
            case ClientConnection::ReadStatus::Closed:
                error = "the server closed the connection";
                return false;
            case ClientConnection::ReadStatus::Malformed:
                error = "malformed data from the server";
                return false;
        }
    }
}

bool ManagerClient::request(const std::string& cmd, const Json::Value& msg,
                            const std::string& reply, Json::Value& out, std::string& error) {
    if (!conn_.send(cmd, msg)) {
        error = "the connection to the server failed";
        return false;
    }
    ClientMessage m;
    if (!waitFor([&](const ClientMessage& x) { return x.cmd == reply; }, m, error)) {
        return false;
    }
    out = m.msg;
    return true;
}

bool ManagerClient::requestMaybe(const std::string& cmd, const Json::Value& msg,
                                 const std::string& reply, Json::Value& out, bool& found,
                                 std::string& error) {
    // The server may not answer cmd at all, so a log-in is sent right after it as an end marker.
    // The log-in reply ends the wait, and a reply to cmd counts only when it arrives before that
    // reply.
    if (!conn_.send(cmd, msg) || !conn_.send(wire::kManagerLogin, login_)) {
        error = "the connection to the server failed";
        return false;
    }
    found = false;
    ClientMessage m;
    for (;;) {
        if (!waitFor(
                [&](const ClientMessage& x) {
                    return x.cmd == reply || x.cmd == wire::kResponseManagerLogin;
                },
                m, error)) {
            return false;
        }
        if (m.cmd == wire::kResponseManagerLogin) {
            return true;
        }
        // Only the first reply to cmd is kept; later ones before the marker are dropped.
        if (!found) {
            found = true;
            out = m.msg;
        }
    }
}

// Waits for the server to answer a resent log-in, for commands that have no reply of their own.
bool ManagerClient::barrier(std::string& error) {
    Json::Value ignored;
    return request(wire::kManagerLogin, login_, wire::kResponseManagerLogin, ignored, error);
}
