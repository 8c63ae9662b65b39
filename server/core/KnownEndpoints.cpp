/*
 * Keeps the in-memory copy of table endpoints in step with writes the database thread has
 * committed. Each method that changes rows bumps version_, which callers compare to tell whether a
 * listing built earlier is stale.
 */
#include "server/core/KnownEndpoints.h"

#include <algorithm>

// The rows are replaced whole and the version always moves, even when the new rows equal the old
// ones.
void KnownEndpoints::load(std::vector<EndpointRow> rows) {
    rows_ = std::move(rows);
    ++version_;
}

bool KnownEndpoints::has(const std::string& devId) const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [&](const EndpointRow& row) { return row.devId == devId; });
}

void KnownEndpoints::saveName(const std::string& devId, const std::string& devName) {
    auto first = std::find_if(rows_.begin(), rows_.end(),
                              [&](const EndpointRow& row) { return row.devId == devId; });
    if (first == rows_.end()) {
        rows_.push_back({devId, devName});
        ++version_;
        return;
    }
    // Only the first row of devId decides whether anything changed; when it differs, every row of
    // devId takes the name, so duplicate rows stay alike.
    if (first->devName == devName) {
        return;
    }
    for (auto& row : rows_) {
        if (row.devId == devId) {
            row.devName = devName;
        }
    }
    ++version_;
}

void KnownEndpoints::remove(const std::vector<std::string>& devIds) {
    const auto removed = std::erase_if(rows_, [&](const EndpointRow& row) {
        return std::find(devIds.begin(), devIds.end(), row.devId) != devIds.end();
    });
    // The version moves only when a row actually left; ids that are not stored change nothing.
    if (removed != 0) {
        ++version_;
    }
}
