#pragma once
// What a connection needs from whoever accepted it: where its frames go,
// where its end is reported, the area it reads into, who counts the room it
// holds for a frame not yet whole, and the bounds of its send queue. Called
// on the event-loop thread.

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "server/transport/SendLimits.h"

class Connection;

class ConnectionOwner {
public:
    virtual ~ConnectionOwner() = default;

    // One whole frame; connId is the connection's id when it arrived.
    virtual bool onCmd(const std::shared_ptr<Connection>& conn, const std::string& connId,
                       const std::string& cmd, const Json::Value& msg, const uint8_t* binary,
                       int32_t length) = 0;
    // Once per connection, when it has ended.
    virtual void onDisconnect(const std::shared_ptr<Connection>& conn) = 0;
    virtual const SendLimits& sendLimits() const = 0;
    // One area shared by every connection of the loop: each read's frames
    // are handled, and what is left copied out, before the next read.
    virtual std::span<uint8_t> readArea() = 0;
    // conn->receiveArea() changed. The owner may drop conn, or others, to
    // keep what all of them hold within its bound.
    virtual void receiveAreaChanged(const std::shared_ptr<Connection>& conn) = 0;
};
