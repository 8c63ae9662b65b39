/*
 * Puts one store per table over a single connection, so all of a job's reads and writes go through
 * that connection and its open transaction.
 */
#pragma once
// The typed stores of one connection, handed to every database job.

#include "server/db/AccountStore.h"
#include "server/db/DbConnection.h"
#include "server/db/EndpointStore.h"
#include "server/db/FileStore.h"
#include "server/db/GroupStore.h"
#include "server/db/ScheduleStore.h"
#include "server/db/StoppedScheduleStore.h"

struct Stores {
    explicit Stores(DbConnection& db)
        : accounts(db), endpoints(db), groups(db), files(db), schedules(db), stoppedSchedules(db) {}

    AccountStore accounts;
    EndpointStore endpoints;
    GroupStore groups;
    FileStore files;
    ScheduleStore schedules;
    StoppedScheduleStore stoppedSchedules;
};
