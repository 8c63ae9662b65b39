#pragma once
// Commands of a connection that arrive while it is held: while its log-in or
// upload check is being answered, or while it has writes pending. They wait
// here and are replayed in order, so each connection sees its replies in
// request order. Network thread.

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Connection;

class CommandHold {
public:
    struct Held {
        std::shared_ptr<Connection> conn;
        std::string cmd;
        Json::Value msg;
        std::vector<uint8_t> binary;
    };

    bool isHeld(const std::shared_ptr<Connection>& conn) const;
    void hold(const std::shared_ptr<Connection>& conn);
    // Keeps a copy of the command; the binary tail is only valid while the frame is handled.
    void add(const std::shared_ptr<Connection>& conn, const std::string& cmd,
             const Json::Value& msg, const uint8_t* binary, int32_t length);
    // Ends the hold and hands back what waited, oldest first.
    std::deque<Held> release(const std::shared_ptr<Connection>& conn);

private:
    std::map<std::shared_ptr<Connection>, std::deque<Held>> held_;
};
