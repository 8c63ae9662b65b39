#pragma once
// Table stoppedSchedule: schedules held out of their window, because a manager
// stopped them or their stream could not play, so that the hold outlives a
// restart. Older readers of the file do not know the table and ignore it.
// Database thread.

#include <cstdint>
#include <string>
#include <vector>

#include "server/db/DbConnection.h"

struct StoppedScheduleRow {
    std::string scheduleId;
    int64_t stopTime = 0;  // seconds since the epoch, counted as localNow counts
    int64_t duration = 0;  // the hold ends this many seconds after stopTime
};

class StoppedScheduleStore {
public:
    explicit StoppedScheduleStore(DbConnection& db) : db_(db) {}

    bool all(std::vector<StoppedScheduleRow>& out);
    // Replaces an older hold of the same schedule.
    bool record(const StoppedScheduleRow& row);
    // Forgets the hold of that stop only: a later stop of the schedule stays.
    bool remove(const std::string& scheduleId, int64_t stopTime);

private:
    DbConnection& db_;
};
