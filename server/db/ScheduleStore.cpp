/*
 * Maps the schedule table to ScheduleRow: every read goes through scheduleAt, which turns the text
 * cells back into numbers, and every write binds its values, so ids and JSON text are stored
 * unchanged.
 */
#include "server/db/ScheduleStore.h"

#include <cstdlib>

namespace {

ScheduleRow scheduleAt(const QueryResult& rows, long i) {
    ScheduleRow row;
    row.scheduleId = rows.cell(i, "scheduleId");
    row.scheduleType = rows.cell(i, "scheduleType");
    row.content = rows.cell(i, "content");
    row.description = rows.cell(i, "description");
    // atoi and atoll give 0 for an empty or non-numeric cell, so a missing repeat or duration
    // reads as 0 instead of failing the read.
    row.repeat = std::atoi(rows.cell(i, "repeat").c_str());
    row.createTime = rows.cell(i, "createTime");
    row.startTime = rows.cell(i, "startTime");
    row.duration = std::atoll(rows.cell(i, "duration").c_str());
    row.state = rows.cell(i, "state");
    row.target = rows.cell(i, "target");
    return row;
}

}  // namespace

// Runs sql with values and converts every row with scheduleAt, for the list reads.
bool ScheduleStore::select(const std::string& sql, const SqlValues& values,
                           std::vector<ScheduleRow>& out) {
    return db_.queryRows(sql, values, out, scheduleAt);
}

bool ScheduleStore::all(std::vector<ScheduleRow>& out) {
    return select("select * from schedule", {}, out);
}

bool ScheduleStore::ofType(const std::string& scheduleType, std::vector<ScheduleRow>& out) {
    return select("select * from schedule where scheduleType=?", {scheduleType}, out);
}

bool ScheduleStore::find(const std::string& scheduleId, std::optional<ScheduleRow>& out) {
    return db_.queryOne("select * from schedule where scheduleId=?", {scheduleId}, out, scheduleAt);
}

bool ScheduleStore::add(const ScheduleRow& row) {
    // No column list is given, so the ten values must match the table's column count and declared
    // order, scheduleId through target.
    return db_.exec("insert into schedule values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {row.scheduleId, row.scheduleType, row.content, row.description,
                     static_cast<int64_t>(row.repeat), row.createTime, row.startTime, row.duration,
                     row.state, row.target});
}

bool ScheduleStore::remove(const std::string& scheduleId) {
    return db_.exec("delete from schedule where scheduleId=?", {scheduleId});
}

bool ScheduleStore::removeOfType(const std::string& scheduleType) {
    return db_.exec("delete from schedule where scheduleType=?", {scheduleType});
}

bool ScheduleStore::setState(const std::string& scheduleId, const std::string& state) {
    return db_.exec("update schedule set state=? where scheduleId=?", {state, scheduleId});
}

bool ScheduleStore::setReadyWithRepeat(const std::string& scheduleId, int repeat) {
    // 'ready' sits in the statement text; only repeat and the id are bound.
    return db_.exec("update schedule set state='ready', repeat=? where scheduleId=?",
                    {static_cast<int64_t>(repeat), scheduleId});
}
