/*
 * Keeps schedule holds in stoppedSchedule; stoppedAt reads both times back with atoll, so an empty
 * cell becomes 0.
 */
#include "server/db/StoppedScheduleStore.h"

#include <cstdlib>

namespace {

StoppedScheduleRow stoppedAt(const QueryResult& rows, long i) {
    StoppedScheduleRow row;
    row.scheduleId = rows.cell(i, "scheduleId");
    row.stopTime = std::atoll(rows.cell(i, "stopTime").c_str());
    row.duration = std::atoll(rows.cell(i, "duration").c_str());
    return row;
}

}  // namespace

bool StoppedScheduleStore::all(std::vector<StoppedScheduleRow>& out) {
    return db_.queryRows("select * from stoppedSchedule", {}, out, stoppedAt);
}

bool StoppedScheduleStore::record(const StoppedScheduleRow& row) {
    // insert or replace together with UNIQUE(scheduleId) removes an earlier row for the same
    // schedule, leaving one hold per schedule.
    return db_.exec(
        "insert or replace into stoppedSchedule(scheduleId, stopTime, duration) values(?, ?, ?)",
        {row.scheduleId, row.stopTime, row.duration});
}

bool StoppedScheduleStore::remove(const std::string& scheduleId, int64_t stopTime) {
    // Because stopTime must match as well, removing an old stop finds no row once a newer record
    // has replaced it.
    return db_.exec("delete from stoppedSchedule where scheduleId=? and stopTime=?",
                    {scheduleId, stopTime});
}
