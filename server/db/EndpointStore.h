#pragma once
// Table endpoints: one row per endpoint id that ever logged in. Database thread.

#include <string>
#include <vector>

#include "server/db/DbConnection.h"

struct EndpointRow {
    std::string devId;
    std::string devName;
};

class EndpointStore {
public:
    explicit EndpointStore(DbConnection& db) : db_(db) {}

    bool all(std::vector<EndpointRow>& out);
    // Records the name an endpoint logged in with: a new row, or the name of
    // an existing row when it changed.
    bool saveName(const std::string& devId, const std::string& devName);
    bool remove(const std::string& devId);

private:
    DbConnection& db_;
};
