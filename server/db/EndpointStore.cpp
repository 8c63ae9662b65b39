#include "server/db/EndpointStore.h"

bool EndpointStore::all(std::vector<EndpointRow>& out) {
    out.clear();
    QueryResult rows;
    if (!db_.query("select * from endpoints", rows)) {
        return false;
    }
    for (long i = 0; i < static_cast<long>(rows.rowCount()); ++i) {
        out.push_back({rows.cell(i, "devId"), rows.cell(i, "devName")});
    }
    return true;
}

bool EndpointStore::saveName(const std::string& devId, const std::string& devName) {
    QueryResult rows;
    if (!db_.query("select * from endpoints where devId=?", rows, {devId})) {
        return false;
    }
    if (rows.rowCount() == 0) {
        return db_.exec("insert into endpoints(devId, devName) values(?, ?)", {devId, devName});
    }
    if (rows.cell(0, "devName") != devName) {
        return db_.exec("update endpoints set devName=? where devId=?", {devName, devId});
    }
    return true;
}

bool EndpointStore::remove(const std::string& devId) {
    return db_.exec("delete from endpoints where devId=?", {devId});
}
