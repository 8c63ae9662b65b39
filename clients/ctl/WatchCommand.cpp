// watch: one line per presence or schedule event until interrupted.

#include <ctime>
#include <iostream>

#include "clients/ctl/CtlCommands.h"
#include "clients/ctl/CtlOutput.h"
#include "common/Platform.h"
#include "protocol/Commands.h"
#include "protocol/JsonText.h"

namespace {

// Local time of day as HH:MM:SS; eight characters and the terminator fit in 16 bytes.
std::string wallClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// The line for an event, empty for traffic that is not an event.
std::string describe(const ClientMessage& m) {
    // Read once for all the schedule cases below.
    const std::string id = jsonText(m.msg, "id");
    if (m.cmd == wire::kNotifyConnected) {
        return "endpoint " + jsonText(m.msg, "devId") + " (" + jsonText(m.msg, "devName") +
               ") online";
    }
    if (m.cmd == wire::kNotifyDisconnected) {
        // The endpoint is named by the frame's source, not by a field of the body.
        return "endpoint " + m.src + " offline";
    }
    if (m.cmd == wire::kUpdateScheduleState) {
        return "schedule " + id + " " + jsonText(m.msg, "state");
    }
    if (m.cmd == wire::kDoSchedule) {
        return "schedule " + id + " started (" + jsonText(m.msg, "type") + ")";
    }
    if (m.cmd == wire::kStopSchedule) {
        return "schedule " + id + " stopped";
    }
    if (m.cmd == wire::kResponseDeleteSchedule) {
        return "schedule " + id + " deleted";
    }
    if (m.cmd == wire::kStopNotice) {
        return "notices stopped";
    }
    // The caller skips any message that yields an empty line.
    return "";
}

}  // namespace

// stop is checked between reads, and next waits at most 200 ms, so a signal ends the loop about
// that fast.
int runWatchCommand(CtlContext& ctx, const std::atomic<bool>& stop) {
    std::cerr << "watching " << ctx.options.host << ":" << ctx.options.port << " (Ctrl-C ends)"
              << std::endl;
    ClientMessage m;
    while (!stop) {
        switch (ctx.client.next(200, m)) {
            case ClientConnection::ReadStatus::Message: {
                const std::string line = describe(m);
                if (line.empty()) {
                    break;
                }
                // JSON mode prints the raw command, body and source, not the described line; the
                // described line serves only to decide which messages are events.
                if (ctx.options.json) {
                    Json::Value event;
                    event["event"] = m.cmd;
                    event["msg"] = m.msg;
                    event["src"] = m.src;
                    std::cout << compactJson(event) << std::endl;
                } else {
                    std::cout << wallClock() << " " << line << std::endl;
                }
                break;
            }
            case ClientConnection::ReadStatus::Timeout:
                // The server sends a heartbeat every second.
                if (gettime2() - ctx.client.lastFrameMs() > 5000) {
                    return fail("no heartbeat from the server for 5 s");
                }
                break;
            case ClientConnection::ReadStatus::Closed:
            // A malformed frame ends the watch just as a close does.
            case ClientConnection::ReadStatus::Malformed:
                return fail("the server closed the connection");
        }
    }
    return 0;
}
