#pragma once
// What the services share: the message server they reply through, the
// database thread, the router that orders each connection's commands, the
// logged-in managers, the settings read at start and the clock. Owned by the
// server; the services keep a reference.

#include "server/core/ServerConfig.h"
#include "server/schedule/ScheduleTime.h"

class CommandRouter;
class DbThread;
class Sessions;
class TcpServer;

struct ServiceContext {
    TcpServer& net;
    DbThread& db;
    CommandRouter& router;
    Sessions& sessions;
    const ServerConfig& config;
    WallClock& clock;
};
