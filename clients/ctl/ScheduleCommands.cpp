// schedules add | list | stop | delete, notices show | stop

#include <unistd.h>

#include <ctime>
#include <iostream>

#include "clients/ctl/CtlCommands.h"
#include "clients/ctl/CtlOutput.h"
#include "clients/ctl/ScheduleWords.h"
#include "common/TextUtil.h"
#include "protocol/Commands.h"
#include "protocol/JsonText.h"

namespace {

// Gives 0 when the member is absent or not an integer, so a missing stored value compares as 0 in
// warnOfChanges.
int64_t jsonInt(const Json::Value& object, const char* key) {
    return object.isObject() && object[key].isIntegral() ? object[key].asInt64() : 0;
}

// Today as a day bit, taken from this machine's local weekday.
int todayBit() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return dayBitOf(local.tm_wday);
}

// Built from the current second and the process id, so two runs in the same second differ by
// process; --id replaces it.
std::string newScheduleId() {
    return "ctl-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(getpid());
}

// The content of a new schedule: the file of an audio schedule, else the
// --content JSON, else the --text as {"text": ...}.
// Options that the type does not use are named in a warning.
bool buildContent(const CtlOptions& o, const std::string& type, Json::Value& content,
                  std::string& error) {
    // An audio schedule needs --file, and --text and --content are named in a warning as unused.
    if (type == "audio") {
        if (!o.has("file")) {
            error = "an audio schedule needs --file NAME (a file uploaded before)";
            return false;
        }
        for (const char* unused : {"text", "content"}) {
            if (o.has(unused)) {
                warn(std::string("--") + unused + " is not used by an audio schedule");
            }
        }
        content["file"] = o.value("file");
        return true;
    }
    if (o.has("file")) {
        warn("--file is only for audio schedules; not used by a " + type + " schedule");
    }
    if (o.has("content")) {
        if (o.has("text")) {
            warn("--text is not used when --content is given");
        }
        const std::string text = o.value("content");
        // The content is parsed strictly; text that is not valid JSON stops the add.
        if (!parseStrictJson(text, content)) {
            error = "--content is not a JSON object or array: " + text;
            return false;
        }
        return true;
    }
    if (o.has("text")) {
        content["text"] = o.value("text");
        return true;
    }
    // Types other than notice may have no content; content then stays null.
    if (type == "notice") {
        error = "a notice needs --text TEXT or --content JSON";
        return false;
    }
    return true;
}

// Uses requestMaybe, so when the server sends no list reply before the log-in marker, the result
// is an empty array instead of a timeout.
bool fetchSchedules(CtlContext& ctx, const Json::Value& query, Json::Value& schedules,
                    std::string& error) {
    Json::Value reply;
    bool found = false;
    if (!ctx.client.requestMaybe(wire::kQuerySchedule, query, wire::kResponseQuerySchedule, reply,
                                 found, error)) {
        return false;
    }
    schedules = found ? jsonList(reply, "schedules") : Json::Value(Json::arrayValue);
    return true;
}

// The cells follow the order of kScheduleHeaders.
std::vector<std::string> scheduleRow(const Json::Value& s) {
    return {jsonText(s, "id"),
            jsonText(s, "type"),
            jsonText(s, "state"),
            describeStartTime(jsonText(s, "startTime")),
            std::to_string(jsonInt(s, "duration")),
            describeDays(static_cast<int>(jsonInt(s, "repeat"))),
            describeTarget(jsonText(s, "dest")),
            jsonText(s, "desc")};
}

const std::vector<std::string> kScheduleHeaders = {"ID",       "TYPE", "STATE",  "START",
                                                   "DURATION", "DAYS", "TARGET", "DESCRIPTION"};

// The days of a schedule: several days without --weekly or --once are
// taken as weekly, which is what a list of days usually means.
bool scheduleDays(const CtlOptions& o, int& mask, std::string& error) {
    // Without --days the schedule runs today, using todayBit.
    const std::string days = o.value("days", "today");
    const bool weekly = o.flags.count("weekly") > 0;
    if (!parseDays(days, weekly, todayBit(), mask, error)) {
        return false;
    }
    if (!weekly && !o.flags.count("once") && dayCount(mask) > 1) {
        // Setting bit 0 makes the schedule repeat weekly, as the warning tells the user. Example:
        // --days mon,wed without --weekly or --once gives two days and so a weekly schedule.
        mask |= 1;
        warn("--days " + days +
             " names several days: the schedule repeats every week (--once runs it once on "
             "each day)");
    }
    return true;
}

// Names each value that the server stored otherwise than it was sent.
void warnOfChanges(const Json::Value& sent, const Json::Value& stored) {
    // sent holds the values built in add, so its members are read without checks; stored is read
    // with jsonInt, which gives 0 when a member is missing.
    if (jsonInt(stored, "duration") != sent["duration"].asInt64()) {
        warn("the server stored --duration " + std::to_string(jsonInt(stored, "duration")) +
             ", not " + std::to_string(sent["duration"].asInt64()) +
             (sent["type"].asString() == "shutdown" ? ": a shutdown always lasts 8 seconds" : ""));
    }
    if (jsonInt(stored, "repeat") != sent["repeat"].asInt()) {
        warn("the server stored the days as " +
             describeDays(static_cast<int>(jsonInt(stored, "repeat"))) + ", not " +
             describeDays(sent["repeat"].asInt()));
    }
    const std::string start = sent["startTime"].asString();
    // A start of now is not compared with the stored start time.
    if (start != "now" && jsonText(stored, "startTime") != start) {
        warn("the server stored --start " + describeStartTime(jsonText(stored, "startTime")) +
             ", not " + describeStartTime(start));
    }
}

int add(CtlContext& ctx) {
    const CtlOptions& o = ctx.options;
    std::string error;
    const std::string type = o.value("type");
    if (type.empty()) {
        // --type is the one option every schedule needs.
        return fail("schedules add needs --type (audio, notice, shutdown or another type)");
    }
    std::string start;
    int mask = 0;
    std::string target;
    Json::Value content;
    // The parsers run in order and stop at the first failure, whose error is reported.
    if (!parseStartTime(o.value("start", "now"), start, error) || !scheduleDays(o, mask, error) ||
        !parseTargetWords(o.value("target", "all"), target, error) ||
        !buildContent(o, type, content, error)) {
        return fail(error);
    }
    long duration = 0;
    // A shutdown defaults to 8 seconds; other types have no default, so the empty string fails
    // toInt and the user is asked for --duration.
    if (!toInt(o.value("duration", type == "shutdown" ? "8" : ""), 1, 86400, duration)) {
        return fail("--duration needs a number of seconds from 1 to 86400");
    }
    Json::Value msg;
    msg["id"] = o.value("id", newScheduleId());
    msg["type"] = type;
    msg["startTime"] = start;
    msg["duration"] = Json::Int64(duration);
    msg["dest"] = target;
    msg["desc"] = o.value("desc");
    msg["content"] = content;
    msg["repeat"] = mask;
    Json::Value reply;
    bool found = false;
    if (!ctx.client.requestMaybe(wire::kAddSchedule, msg, wire::kResponseAddSchedule, reply, found,
                                 error)) {
        return fail(error);
    }
    // found is false when the log-in marker arrived with no add reply before it, so the schedule
    // was not stored.
    if (!found) {
        return fail("the server did not store schedule " + msg["id"].asString() + " (see its log)");
    }
    // Reports any value the server stored otherwise than it was sent, then prints the stored
    // schedule.
    warnOfChanges(msg, reply);
    if (o.json) {
        printChange("added-schedule", reply);
        return 0;
    }
    TablePrinter table(kScheduleHeaders);
    table.add(scheduleRow(reply));
    // The empty text is never printed because the table has one row.
    table.print("");
    return 0;
}

int list(CtlContext& ctx) {
    Json::Value query;
    // The query filters by type only when --type is given; otherwise it stays null.
    if (ctx.options.has("type")) {
        query["type"] = ctx.options.value("type");
    }
    Json::Value schedules;
    std::string error;
    if (!fetchSchedules(ctx, query, schedules, error)) {
        return fail(error);
    }
    if (ctx.options.json) {
        printJson(schedules);
        return 0;
    }
    TablePrinter table(kScheduleHeaders);
    for (const Json::Value& s : schedules) {
        table.add(scheduleRow(s));
    }
    table.print("no schedules");
    return 0;
}

// The stop has no reply of its own, so the loop reads the messages that carry this id. State
// updates are recorded, the last one winning, and the echoed stop ends the loop.
int stop(CtlContext& ctx, const std::string& id) {
    Json::Value msg;
    msg["id"] = id;
    if (!ctx.client.send(wire::kStopSchedule, msg)) {
        return fail("the connection to the server failed");
    }
    // The server announces the new state of a stored schedule, then the stop
    // itself, to every connection.
    std::string state;
    ClientMessage m;
    std::string error;
    for (;;) {
        if (!ctx.client.waitFor(
                [&](const ClientMessage& x) {
                    return (x.cmd == wire::kUpdateScheduleState || x.cmd == wire::kStopSchedule) &&
                           jsonText(x.msg, "id") == id;
                },
                m, error)) {
            return fail(error);
        }
        if (m.cmd == wire::kUpdateScheduleState) {
            state = jsonText(m.msg, "state");
            continue;
        }
        break;
    }
    // Without a state update before the stop, no stored schedule has this id.
    if (state.empty()) {
        return fail("no schedule " + id);
    }
    if (ctx.options.json) {
        Json::Value stopped;
        stopped["id"] = id;
        stopped["state"] = state;
        printChange("stopped-schedule", stopped);
        return 0;
    }
    std::cout << "schedule " << id << " stopped, now " << state << std::endl;
    return 0;
}

// The id is checked against the current list first, so an unknown id fails before the delete is
// sent.
int remove(CtlContext& ctx, const std::string& id) {
    Json::Value schedules;
    std::string error;
    if (!fetchSchedules(ctx, Json::Value(), schedules, error)) {
        return fail(error);
    }
    bool known = false;
    for (const Json::Value& s : schedules) {
        known = known || jsonText(s, "id") == id;
    }
    if (!known) {
        return fail("no schedule " + id);
    }
    Json::Value msg;
    msg["id"] = id;
    Json::Value reply;
    // The content of the reply is not checked; only its arrival within the timeout counts.
    if (!ctx.client.request(wire::kDeleteSchedule, msg, wire::kResponseDeleteSchedule, reply,
                            error)) {
        return fail(error);
    }
    if (ctx.options.json) {
        printChange("deleted-schedule", id);
        return 0;
    }
    std::cout << "schedule " << id << " deleted" << std::endl;
    return 0;
}

}  // namespace

int runScheduleCommand(CtlContext& ctx) {
    const std::string& action = ctx.args[0];
    if (action == "add") {
        return add(ctx);
    }
    if (action == "list") {
        return list(ctx);
    }
    // checkCtlCommand requires exactly two words for stop and delete, so args[1] exists.
    return action == "stop" ? stop(ctx, ctx.args[1]) : remove(ctx, ctx.args[1]);
}

int runNoticeCommand(CtlContext& ctx) {
    std::string error;
    if (ctx.args[0] == "stop") {
        // The stop has no reply, so barrier waits for the server to answer a log-in sent after it
        // before success is reported.
        if (!ctx.client.send(wire::kStopNotice, Json::Value()) || !ctx.client.barrier(error)) {
            return fail(error.empty() ? "the connection to the server failed" : error);
        }
        if (ctx.options.json) {
            printChange("stopped-notices", true);
        } else {
            std::cout << "notices stopped" << std::endl;
        }
        return 0;
    }
    Json::Value notice;
    bool found = false;
    if (!ctx.client.requestMaybe(wire::kQueryNotice, Json::Value(), wire::kResponseQueryNotice,
                                 notice, found, error)) {
        return fail(error);
    }
    if (ctx.options.json) {
        // With --json and no notice, null is printed.
        printJson(found ? notice : Json::Value());
    } else if (!found) {
        std::cout << "no notice" << std::endl;
    } else if (notice.isObject() && notice["text"].isString()) {
        std::cout << notice["text"].asString() << std::endl;
    } else {
        // A notice without a text member is printed as compact JSON.
        std::cout << compactJson(notice) << std::endl;
    }
    return 0;
}
