// The schedule commands of managers, and late endpoints joining the
// schedules already running. Network thread.

#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "protocol/JsonText.h"
#include "server/core/Request.h"
#include "server/core/SonavelServer.h"
#include "server/schedule/Schedule.h"
#include "server/schedule/ScheduleRules.h"
#include "server/schedule/ScheduleTime.h"

namespace {

// Builds the entry that a listing or an add reply shows for one stored row; the row's content is
// not included.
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

void SonavelServer::queueForTarget(const Target& target, const std::string& cmd,
                                   const Json::Value& msg, const uint8_t* binary, size_t length) {
    // Narrows the byte count to the int32 that postToTarget takes.
    postToTarget(target, cmd, msg, binary, static_cast<int32_t>(length));
}

void SonavelServer::sendToConnection(const std::string& connectionId, const std::string& cmd,
                                     const Json::Value& msg) {
    // Sends with no binary part and kServerId as the sender.
    sendToOne(connectionId, cmd, msg, nullptr, 0, kServerId);
}

// Builds a row from the manager's fields and stores it on the database thread through
// withDatabase. The reply is sent from the callback and says whether the row is inside its window
// at the moment read here. The fields are stored as read, so a missing one stores "" or 0.
void SonavelServer::onAddSchedule(const Request& req) {
    ScheduleRow row;
    row.scheduleId = req.text("id");
    row.scheduleType = req.text("type");
    const LocalTime now = clock_.now();
    row.createTime = formatDateTime(now);
    row.startTime = req.text("startTime");
    // "now" becomes the time of day of the clock read above, so the stored start and the reply's
    // window check use the same moment.
    if (row.startTime == "now") {
        row.startTime = formatTimeOfDay(secondsOfDay(now));
    }
    // A shutdown schedule always lasts 8 seconds, whatever duration was sent.
    row.duration = row.scheduleType == "shutdown" ? 8 : req.int64("duration");
    row.target = req.text("dest");
    row.description = req.text("desc");
    row.content = compactJsonLine(req.value("content"));
    row.repeat = static_cast<int>(req.int64("repeat"));
    row.state = kStateReady;
    // The row is copied into both lambdas: the first runs on the database thread, and the second
    // receives its result.
    withDatabase(
        req, [row](Stores& s) { return s.schedules.add(row); },
        [this, conn = req.conn, cmd = req.cmd, row, now](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the schedule could not be stored");
                return;
            }
            // The row is stored "ready"; the runner starts it within its next pass.
            bool inWindow = isDue(row.repeat, dayBitOf(now), parseTimeOfDay(row.startTime),
                                  row.duration, secondsOfDay(now));
            // The reply's state comes from the window check at request time, not from the stored
            // row, which stays "ready".
            Json::Value reply = listedSchedule(row);
            reply["state"] = inWindow ? kStateRunning : kStateReady;
            sendToConnection(conn->id, "response-add-schedule", reply);
        });
}

void SonavelServer::onQuerySchedule(const Request& req) {
    auto rows = std::make_shared<std::vector<ScheduleRow>>();
    // has decides whether to filter, so "type": "" lists only rows of the empty type, while an
    // absent type lists every row.
    const bool byType = req.has("type");
    const std::string type = req.text("type");
    withDatabase(
        req,
        [rows, byType, type](Stores& s) {
            return byType ? s.schedules.ofType(type, *rows) : s.schedules.all(*rows);
        },
        [this, conn = req.conn, rows](bool ok) {
            // A failed read and an empty result both end here, so the manager gets no reply in
            // either case.
            if (!ok || rows->empty()) {
                return;
            }
            Json::Value list(Json::arrayValue);
            for (const auto& row : *rows) {
                list.append(listedSchedule(row));
            }
            Json::Value reply;
            reply["schedules"] = list;
            sendToConnection(conn->id, "response-query-schedule", reply);
        });
}

void SonavelServer::onDeleteSchedule(const Request& req) {
    // An absent id reads as "" and is passed to remove as it is.
    const std::string id = req.text("id");
    withDatabase(
        req, [id](Stores& s) { return s.schedules.remove(id); },
        [this, conn = req.conn, cmd = req.cmd, msg = req.msg(), id](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the schedule could not be deleted");
                return;
            }
            // The manager's own message goes unchanged to every connection, then back to the
            // manager. The running copy is dropped last.
            sendToAll("stop-schedule", msg, nullptr, 0, kServerId);
            sendToConnection(conn->id, "response-delete-schedule", msg);
            schedules_.stopRunning(id);
        });
}

void SonavelServer::onStopSchedule(const Request& req) {
    const std::string id = req.text("id");
    // Clock read here, as the manager asked; the row read and its next state
    // written on the database thread.
    const LocalTime now = clock_.now();
    // Filled on the database thread and read in the callback; the shared_ptr keeps it alive
    // between the two.
    struct Stopped {
        bool found = false;
        std::string state;
    };
    auto stopped = std::make_shared<Stopped>();
    auto job = [this, id, now, stopped](Stores& s) {
        std::optional<ScheduleRow> row;
        // Only a read error fails the job. An unknown id is a success with found left false, so it
        // still broadcasts stop-schedule but sends no state update.
        if (!s.schedules.find(id, row)) {
            return false;
        }
        if (!row) {
            return true;
        }
        int dayBit = dayBitOf(now);
        // A window still running past midnight uses up the day it began on.
        if (row->state == kStateRunning) {
            dayBit = windowDayBit(dayBit, parseTimeOfDay(row->startTime), secondsOfDay(now));
        }
        // nextState turns the mask and the day bit just used into the row's next state, which
        // saveNextState then writes.
        const NextState next = nextState(row->repeat, dayBit);
        stopped->found = true;
        stopped->state = next.state;
        // Recorded before the row turns "ready", so that a runner pass reading
        // the new state always finds the stop and does not start it again.
        schedules_.recordStop(id, epochOf(now), row->duration);
        // The job's result is the save's result; the stop recorded just above stays recorded
        // whichever way it goes.
        return saveNextState(s.schedules, id, next);
    };
    withDatabase(req, job,
                 [this, conn = req.conn, cmd = req.cmd, msg = req.msg(), id, stopped](bool ok) {
                     if (!ok) {
                         refuseWrite(conn, cmd, "the schedule could not be stored");
                         return;
                     }
                     // The running copy is stopped whether or not a row was found.
                     schedules_.stopRunning(id);
                     // Only a found row broadcasts its new state, while stop-schedule goes to
                     // every connection either way.
                     if (stopped->found) {
                         Json::Value update;
                         update["id"] = id;
                         update["state"] = stopped->state;
                         sendToAll("update-schedule-state", update, nullptr, 0, kServerId);
                     }
                     sendToAll("stop-schedule", msg, nullptr, 0, kServerId);
                 });
}

// Removes every notice row, then drops the running notices and tells every connection.
void SonavelServer::onStopNotice(const Request& req) {
    withDatabase(
        req, [](Stores& s) { return s.schedules.removeOfType("notice"); },
        [this, conn = req.conn, cmd = req.cmd](bool ok) {
            if (!ok) {
                refuseWrite(conn, cmd, "the notices could not be deleted");
                return;
            }
            schedules_.removeRunningOfType("notice");
            // The message is null, and the sender is the manager's connection rather than
            // kServerId, as the other broadcasts use.
            sendToAll("stop-notice", Json::Value(), nullptr, 0, conn->id);
        });
}

void SonavelServer::onQueryNotice(const Request& req) {
    auto rows = std::make_shared<std::vector<ScheduleRow>>();
    withDatabase(
        req, [rows](Stores& s) { return s.schedules.ofType("notice", *rows); },
        [this, conn = req.conn, rows](bool ok) {
            Json::Value content;
            // Only the first notice row is answered, and only when its stored content parses as
            // strict JSON. Otherwise, or on a failed read or no rows, nothing is sent.
            if (!ok || rows->empty() || !parseStrictJson(rows->front().content, content)) {
                return;
            }
            sendToConnection(conn->id, "response-query-notice", content);
        });
}

bool SonavelServer::targetMatches(const Target& target, const std::string& endpointId) const {
    std::vector<std::string> groups;
    // Groups are looked up only for a group target; any other policy matches against an empty
    // list.
    if (target.policy == ToGroup) {
        groupsOfEndpoint(endpointId, groups);
    }
    return target.matches(endpointId, groups);
}

// Sends each running schedule's stored do-schedule message to this endpoint when the schedule's
// target covers it, so an endpoint that connects late joins what is already playing.
void SonavelServer::joinRunningSchedules(const std::string& endpointId) {
    schedules_.forEachRunning([&](const Schedule& schedule) {
        if (targetMatches(schedule.target, endpointId)) {
            sendToOne(endpointId, "do-schedule", schedule.doScheduleMsg, nullptr, 0, kServerId);
        }
    });
}
