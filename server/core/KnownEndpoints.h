#pragma once
// The rows of table endpoints, in table order, kept in step with its
// committed writes, so that listings are answered from memory. Network thread.

#include <cstdint>
#include <string>
#include <vector>

#include "server/db/EndpointStore.h"

class KnownEndpoints {
public:
    void load(std::vector<EndpointRow> rows);
    // What EndpointStore::saveName committed: a new row at the end, or the
    // new name on the rows of devId when the first of them had another.
    void saveName(const std::string& devId, const std::string& devName);
    // What EndpointStore::remove committed for each id.
    void remove(const std::vector<std::string>& devIds);

    bool has(const std::string& devId) const;
    const std::vector<EndpointRow>& rows() const { return rows_; }
    // Changes with every change of the rows.
    uint64_t version() const { return version_; }

private:
    std::vector<EndpointRow> rows_;
    uint64_t version_ = 0;
};
