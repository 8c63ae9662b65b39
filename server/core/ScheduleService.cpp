/*
 * Handles the managers' schedule commands and brings newly connected endpoints into running
 * schedules. An add is checked by valuesHold and against the manager's group scope, with any audio
 * file checked off the network thread. The row is then stored, and it is started in registry_ when
 * its window is open at request time. Delete, stop and stop-notice go through whenInScope: for a
 * limited manager, later commands are held while the targets are read, and the action runs only
 * when every target is inside the manager's groups. Replies and broadcasts leave through ctx_.net,
 * and registry_ holds the running schedules and the stops.
 */
#include "server/core/ScheduleService.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "common/Logger.h"
#include "protocol/Commands.h"
#include "protocol/JsonText.h"
#include "server/core/CommandRouter.h"
#include "server/core/GroupService.h"
#include "server/core/Request.h"
#include "server/core/ScheduleChecks.h"
#include "server/core/ServiceContext.h"
#include "server/schedule/AudioFile.h"
#include "server/schedule/Schedule.h"
#include "server/schedule/ScheduleRegistry.h"
#include "server/schedule/ScheduleRules.h"
#include "server/schedule/ScheduleTime.h"
#include "server/transport/TcpServer.h"

namespace {

// Builds the entry that listings and add replies show for one stored row; the row's content is
// left out.
Json::Value listedSchedule(const ScheduleRow& row) {
    Json::Value entry;
    entry["id"] = row.scheduleId;
    entry["type"] = row.scheduleType;
    entry["desc"] = row.description;
    entry["createTime"] = row.createTime;
    entry["startTime"] = row.startTime;
    entry["duration"] = static_cast<Json::Int64>(row.duration);
    entry["repeat"] = row.repeat;
    entry["state"] = row.state;
    entry["dest"] = row.target;
    return entry;
}

}  // namespace

ScheduleService::ScheduleService(const ServiceContext& ctx, ScheduleRegistry& registry,
                                 const GroupService& groups)
    : ctx_(ctx), registry_(registry), groups_(groups) {}

// Tests start, duration, repeat and then group existence, in that order, and logs and refuses only
// the first failure. For example, startTime "25:00:00" together with duration 0 is refused for
// startTime alone. It returns false after refusing, so the caller only has to stop.
bool ScheduleService::valuesHold(const Request& req) {
    const char* field = nullptr;
    const char* why = nullptr;
    // Uses the same 8-second shutdown rule as the stored row, so a shutdown passes whatever
    // duration was sent.
    const int64_t duration = req.text("type") == "shutdown" ? 8 : req.int64("duration");
    Target target;
    // Only a group target is checked further: each of its ids must be a group known to groups_.
    parseTarget(req.text("dest"), target);
    if (!isStartTime(req.text("startTime"))) {
        field = "startTime";
        why = "a start is now or a time of day H:M:S";
    } else if (duration <= 0) {
        field = "duration";
        why = "a duration is a number of seconds above 0";
    } else if (!isRepeatMask(req.int64("repeat"))) {
        field = "repeat";
        why = "repeat is a day mask from 0 to 255";
    } else if (target.policy == ToGroup &&
               !std::all_of(target.dst.begin(), target.dst.end(),
                            [&](const std::string& g) { return groups_.has(g); })) {
        field = "dest";
        why = "a group of the target does not exist";
    }
    if (field) {
        gLogger().warn("bad value: %s, %s, %s", req.cmd.c_str(), field, req.connId.c_str());
        ctx_.router.refuse(req, why);
        return false;
    }
    // A mask with no day bit is still accepted and stored, with only a warning; repeat 1 passes
    // isRepeatMask but never runs.
    if (!hasDay(req.int64("repeat"))) {
        gLogger().warn("schedule %s names no day: it never runs", req.text("id").c_str());
    }
    return true;
}

void ScheduleService::onAddSchedule(const Request& req) {
    if (!valuesHold(req)) {
        return;
    }
    ScheduleRow row;
    row.scheduleId = req.text("id");
    row.scheduleType = req.text("type");
    const LocalTime now = ctx_.clock.now();
    row.createTime = formatDateTime(now);
    row.startTime = req.text("startTime");
    if (row.startTime == "now") {
        row.startTime = formatTimeOfDay(secondsOfDay(now));
    }
    row.duration = row.scheduleType == "shutdown" ? 8 : req.int64("duration");
    row.target = req.text("dest");
    row.description = req.text("desc");
    row.content = compactJsonLine(req.value("content"));
    row.repeat = static_cast<int>(req.int64("repeat"));
    row.state = kStateReady;
    // The scope is checked against the raw target text, so a limited manager cannot store a
    // schedule aimed outside its groups.
    if (!groups_.scopeOf(req.conn).coversTargetText(row.target)) {
        ctx_.router.refuse(req, "outside the manager's groups");
        return;
    }
    // An audio schedule plays a file of the Files folder that opens as audio;
    // looked at off the network thread, before the row is stored.
    const bool needsAudio = row.scheduleType == "audio";
    const std::string audioFile = needsAudio ? fileOfContent(row.content) : "";
    // Lets the database job report an unplayable file without failing. The job then returns true
    // without storing anything, so ok alone cannot tell a refused file from a stored row.
    auto playable = std::make_shared<bool>(true);
    auto job = [row, needsAudio, audioFile, playable,
                files = ctx_.config.docDir + "/Files"](Stores& s) {
        if (needsAudio) {
            *playable = isPlayableAudioFile(files, audioFile);
            if (!*playable) {
                // Returning true keeps this case apart from a database failure: the callback sees
                // ok with playable false and refuses the file instead of reporting a write error.
                return true;
            }
        }
        return s.schedules.add(row);
    };
    ctx_.router.withDatabase(
        req, job,
        [this, conn = req.conn, connId = req.connId, cmd = req.cmd, msg = req.msg(), row, now,
         playable, audioFile](bool ok) {
            if (ok && !*playable) {
                gLogger().warn("bad value: %s, content, %s: no audio file %s", cmd.c_str(),
                               connId.c_str(), audioFile.c_str());
                // The original req is not captured, so a Request is rebuilt over the captured
                // copies of its connection, id, command and message for refuse.
                ctx_.router.refuse(Request(conn, connId, cmd, msg, nullptr, 0),
                                   "the file is not an audio file of the Files folder");
                return;
            }
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the schedule could not be stored");
                return;
            }
            // The row is stored "ready"; the runner starts it within its next
            // pass, as of now, even when that pass comes after the window
            // (a second long, or begun at 23:59:59).
            const StartMoment at{dayBitOf(now), secondsOfDay(now)};
            bool inWindow = isDue(row.repeat, at.dayBit, parseTimeOfDay(row.startTime),
                                  row.duration, at.secondsOfDay);
            if (inWindow) {
                // A row outside its window is only stored, and the runner starts it later.
                registry_.startNow(row.scheduleId, at);
            }
            Json::Value reply = listedSchedule(row);
            reply["state"] = inWindow ? kStateRunning : kStateReady;
            ctx_.net.sendToConn(conn, "response-add-schedule", reply);
        });
}

void ScheduleService::onQuerySchedule(const Request& req) {
    auto rows = std::make_shared<std::vector<ScheduleRow>>();
    const bool byType = req.has("type");
    const std::string type = req.text("type");
    ctx_.router.withDatabase(
        req,
        [rows, byType, type](Stores& s) {
            return byType ? s.schedules.ofType(type, *rows) : s.schedules.all(*rows);
        },
        [this, conn = req.conn, rows](bool ok) {
            // A failed read and an empty result both send nothing.
            if (!ok || rows->empty()) {
                return;
            }
            Json::Value list(Json::arrayValue);
            for (const auto& row : *rows) {
                list.append(listedSchedule(row));
            }
            Json::Value reply;
            reply["schedules"] = list;
            ctx_.router.sendListing(conn, wire::kQuerySchedule, "response-query-schedule", reply,
                                    false);
        });
}

void ScheduleService::whenInScope(const Request& req, TargetsJob readTargets, Handler act) {
    // A manager whose scope is not limited acts at once, with no read of the targets.
    if (!groups_.scopeOf(req.conn).limited()) {
        act(req);
        return;
    }
    // Later commands wait for both steps, so that no reply overtakes the write.
    ctx_.router.hold(req.conn);
    auto targets = std::make_shared<std::vector<std::string>>();
    ctx_.router.withDatabase(
        req, [readTargets, targets](Stores& s) { return readTargets(s, *targets); },
        [this, conn = req.conn, connId = req.connId, cmd = req.cmd, msg = req.msg(), targets,
         act](bool ok) {
            // Judged now, against the groups as they are when the answer leaves.
            const Request again(conn, connId, cmd, msg, nullptr, 0);
            // The scope is read again when the answer arrives rather than before the read, so a
            // group change made meanwhile counts.
            const ManagerScope scope = groups_.scopeOf(conn);
            // all_of over no targets is true, so an unknown id, or no notices at all, counts as
            // inside and the action runs.
            const bool inside = std::all_of(targets->begin(), targets->end(), [&](const auto& t) {
                return scope.coversTargetText(t);
            });
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the schedules could not be read");
            } else if (!inside) {
                ctx_.router.refuse(again, "outside the manager's groups");
            } else {
                act(again);
            }
        });
}

// Yields a job that reads one row's target; a missing row adds none, so whenInScope lets the
// action run.
ScheduleService::TargetsJob ScheduleService::targetOf(const std::string& id) {
    return [id](Stores& s, std::vector<std::string>& targets) {
        std::optional<ScheduleRow> row;
        if (!s.schedules.find(id, row)) {
            return false;
        }
        if (row) {
            targets.push_back(row->target);
        }
        return true;
    };
}

void ScheduleService::onDeleteSchedule(const Request& req) {
    whenInScope(req, targetOf(req.text("id")), [this](const Request& r) { deleteSchedule(r); });
}

void ScheduleService::onStopSchedule(const Request& req) {
    whenInScope(req, targetOf(req.text("id")), [this](const Request& r) { stopSchedule(r); });
}

void ScheduleService::onStopNotice(const Request& req) {
    // Collects the target of every notice, so a limited manager may stop notices only when all of
    // them lie within its groups.
    auto notices = [](Stores& s, std::vector<std::string>& targets) {
        std::vector<ScheduleRow> rows;
        if (!s.schedules.ofType("notice", rows)) {
            return false;
        }
        for (const auto& row : rows) {
            targets.push_back(row.target);
        }
        return true;
    };
    whenInScope(req, notices, [this](const Request& r) { stopNotices(r); });
}

void ScheduleService::deleteSchedule(const Request& req) {
    const std::string id = req.text("id");
    ctx_.router.withDatabase(
        req, [id](Stores& s) { return s.schedules.remove(id); },
        [this, conn = req.conn, cmd = req.cmd, msg = req.msg(), id](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the schedule could not be deleted");
                return;
            }
            ctx_.net.sendToAll("stop-schedule", msg, nullptr, 0, kServerId);
            ctx_.net.sendToConn(conn, "response-delete-schedule", msg);
            registry_.stopRunning(id);
        });
}

void ScheduleService::stopSchedule(const Request& req) {
    const std::string id = req.text("id");
    // Clock read here, as the manager asked; the row read and its next state
    // written on the database thread.
    const LocalTime now = ctx_.clock.now();
    struct Stopped {
        bool found = false;
        std::string state;
    };
    auto stopped = std::make_shared<Stopped>();
    auto job = [this, id, now, stopped](Stores& s) {
        std::optional<ScheduleRow> row;
        if (!s.schedules.find(id, row)) {
            return false;
        }
        if (!row) {
            return true;
        }
        // Starts from today's bit; a row still running may have its window begin on the day
        // before.
        int dayBit = dayBitOf(now);
        // A window still running past midnight uses up the day it began on.
        if (row->state == kStateRunning) {
            dayBit = windowDayBit(dayBit, parseTimeOfDay(row->startTime), secondsOfDay(now));
        }
        const NextState next = nextState(row->repeat, dayBit);
        stopped->found = true;
        stopped->state = next.state;
        // Held before the row turns "ready", so that a runner pass reading
        // the new state always finds the stop and does not start it again;
        // stored with it, so that a restart does not either.
        return registry_.holdStopped(s.stoppedSchedules, id, epochOf(now), row->duration) &&
               saveNextState(s.schedules, id, next);
    };
    ctx_.router.withDatabase(
        req, job, [this, conn = req.conn, cmd = req.cmd, msg = req.msg(), id, stopped](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the schedule could not be stored");
                return;
            }
            // The running copy is stopped whether or not a row was found.
            registry_.stopRunning(id);
            if (stopped->found) {
                Json::Value update;
                update["id"] = id;
                update["state"] = stopped->state;
                ctx_.net.sendToAll("update-schedule-state", update, nullptr, 0, kServerId);
            }
            // stop-schedule goes to every connection even when no row was found, carrying the
            // manager's own message.
            ctx_.net.sendToAll("stop-schedule", msg, nullptr, 0, kServerId);
        });
}

void ScheduleService::stopNotices(const Request& req) {
    ctx_.router.withDatabase(
        req, [](Stores& s) { return s.schedules.removeOfType("notice"); },
        [this, conn = req.conn, cmd = req.cmd](bool ok) {
            if (!ok) {
                ctx_.router.refuseWrite(conn, cmd, "the notices could not be deleted");
                return;
            }
            registry_.removeRunningOfType("notice");
            // The sender is the manager's connection, not kServerId, and the message is null.
            ctx_.net.sendToAll("stop-notice", Json::Value(), nullptr, 0, conn->id);
        });
}

void ScheduleService::onQueryNotice(const Request& req) {
    auto rows = std::make_shared<std::vector<ScheduleRow>>();
    ctx_.router.withDatabase(
        req, [rows](Stores& s) { return s.schedules.ofType("notice", *rows); },
        [this, conn = req.conn, rows](bool ok) {
            Json::Value content;
            // Only the first notice row is answered, and only when its content parses as strict
            // JSON; otherwise nothing is sent.
            if (!ok || rows->empty() || !parseStrictJson(rows->front().content, content)) {
                return;
            }
            ctx_.net.sendToConn(conn, "response-query-notice", content);
        });
}

void ScheduleService::joinRunningSchedules(const std::shared_ptr<Connection>& conn) {
    const std::string& endpointId = conn->id;
    registry_.forEachRunning([&](const Schedule& schedule) {
        // Looks up the endpoint's groups for every target policy, then lets the target decide
        // whether it matches.
        if (schedule.target.matches(endpointId, groups_.groupsOf(endpointId))) {
            ctx_.net.sendToConn(conn, "do-schedule", schedule.doScheduleMsg);
        }
    });
}
