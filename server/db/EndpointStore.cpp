/*
 * Reads and writes the endpoints table through the shared connection; every read maps rows with
 * endpointAt, and saveName reads before it writes so that an unchanged name causes no write.
 */
#include "server/db/EndpointStore.h"

namespace {

EndpointRow endpointAt(const QueryResult& rows, long i) {
    return {rows.cell(i, "devId"), rows.cell(i, "devName")};
}

}  // namespace

bool EndpointStore::all(std::vector<EndpointRow>& out) {
    return db_.queryRows("select * from endpoints", {}, out, endpointAt);
}

bool EndpointStore::saveName(const std::string& devId, const std::string& devName) {
    std::vector<EndpointRow> rows;
    if (!db_.queryRows("select * from endpoints where devId=?", {devId}, rows, endpointAt)) {
        return false;
    }
    // No row for this id yet, so one is inserted; the ipv4 and mac columns are not written here.
    if (rows.empty()) {
        return db_.exec("insert into endpoints(devId, devName) values(?, ?)", {devId, devName});
    }
    if (rows.front().devName != devName) {
        return db_.exec("update endpoints set devName=? where devId=?", {devName, devId});
    }
    return true;
}

bool EndpointStore::remove(const std::string& devId) {
    return db_.exec("delete from endpoints where devId=?", {devId});
}
