#pragma once
// What the application gives the message server: every whole frame, the end
// of every connection, and the groups a connection belongs to when a frame
// goes to groups. Called on the event-loop thread only.

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Connection;

class MessageHandler {
public:
    virtual ~MessageHandler() = default;

    // One whole frame; connId is the connection's id when it arrived.
    virtual void onMessage(const std::shared_ptr<Connection>& conn, const std::string& connId,
                           const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                           int32_t length) = 0;
    // Once per connection, after the registry let it go.
    virtual void onClosed(const std::shared_ptr<Connection>& conn) = 0;
    // Ids of the groups conn is reached through; read while the registry is
    // locked, so it must not call back into the message server.
    virtual const std::vector<std::string>& groupsOf(const Connection& conn) const = 0;
};
