/*
 * Creates every table with IF NOT EXISTS and makes sure an admin account exists; createSchema
 * ignores each statement's result, so one failing table does not stop the rest.
 */
#include "server/db/Schema.h"

#include "common/Md5.h"

namespace {

const char* const kTables[] = {
    "create table IF NOT EXISTS account(userName text, password text, role text, groups text, "
    "UNIQUE(userName))",
    "create table IF NOT EXISTS settings(password text, extra_json_dict text)",
    "create table IF NOT EXISTS endpoints(devId text, devName text, ipv4 text, mac text, "
    "UNIQUE(devId))",
    "create table IF NOT EXISTS groups(groupId text, groupName text, groupMembers text, "
    "UNIQUE(groupId))",
    "create table IF NOT EXISTS files(fileMd5 text, originalMd5 text, filePath text)",
    "create table IF NOT EXISTS schedule(scheduleId text, scheduleType text, content text, "
    "description text, repeat int, createTime text, startTime text, duration BIGINT, state text, "
    "target text)",
    "create table IF NOT EXISTS stoppedSchedule(scheduleId text, stopTime BIGINT, "
    "duration BIGINT, UNIQUE(scheduleId))",
};

}  // namespace

std::string defaultAdminDigest() {
    // The digest covers the literal's six bytes and is turned into lower-case hex.
    return lowerHex(getMd5("907580", 6));
}

bool createToolSettingsTable(DbConnection& db) {
    return db.exec("create table settings(password text, extra_json_dict text)");
}

void createSchema(DbConnection& db) {
    for (const char* statement : kTables) {
        db.exec(statement);
    }
    // insert or ignore relies on UNIQUE(userName): an existing admin row keeps its current
    // password, and only a missing one is added with the default digest and empty groups.
    db.exec("insert or ignore into account values('admin', ?, 'admin', '')",
            {defaultAdminDigest()});
}
