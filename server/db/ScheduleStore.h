#pragma once
// Table schedule: one row per schedule or notice. Database thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/db/DbConnection.h"

struct ScheduleRow {
    std::string scheduleId;
    std::string scheduleType;
    std::string content;  // compact JSON text
    std::string description;
    int repeat = 0;
    std::string createTime;  // "Y-M-D H:M:S"
    std::string startTime;   // "H:M:S"
    int64_t duration = 0;
    std::string state;
    std::string target;  // target JSON text
};

class ScheduleStore {
public:
    explicit ScheduleStore(DbConnection& db) : db_(db) {}

    bool all(std::vector<ScheduleRow>& out);
    bool ofType(const std::string& scheduleType, std::vector<ScheduleRow>& out);
    bool find(const std::string& scheduleId, std::optional<ScheduleRow>& out);
    bool add(const ScheduleRow& row);
    bool remove(const std::string& scheduleId);
    bool removeOfType(const std::string& scheduleType);
    // state is "running", "ready" or "completed".
    bool setState(const std::string& scheduleId, const std::string& state);
    // Back to "ready" with a new day mask.
    bool setReadyWithRepeat(const std::string& scheduleId, int repeat);

private:
    bool select(const std::string& sql, const SqlValues& values, std::vector<ScheduleRow>& out);

    DbConnection& db_;
};
