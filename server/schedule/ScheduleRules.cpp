/*
 * Implements the day-mask and window tests over seconds of the day, and the state a row takes
 * after a run, which saveNextState writes through the schedule store.
 */
#include "server/schedule/ScheduleRules.h"

#include "server/db/ScheduleStore.h"

#include "server/schedule/ScheduleTime.h"

bool isDue(int repeat, int dayBit, int64_t startTime, int64_t duration, int64_t now) {
    return (repeat & dayBit) != 0 && startTime <= now && now - startTime < duration;
}

bool isOver(int64_t startTime, int64_t duration, int64_t now) {
    // With startTime 82800 (23:00), duration 7200 and now 3600 (01:00), elapsed is ((3600 - 82800)
    // % 86400 + 86400) % 86400 = 7200, not over; at 3601 it is over.
    int64_t elapsed = ((now - startTime) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
    return elapsed > duration;
}

bool isOpen(int repeat, int dayBit, int64_t startTime, int64_t duration, int64_t now) {
    return !isOver(startTime, duration, now) &&
           (repeat & windowDayBit(dayBit, startTime, now)) != 0;
}

int windowDayBit(int dayBit, int64_t startTime, int64_t now) {
    return now < startTime ? previousDayBit(dayBit) : dayBit;
}

NextState nextState(int repeat, int dayBit) {
    NextState next;
    next.repeat = repeat;
    if ((repeat & kRepeatWeekly) != 0) {
        next.state = kStateReady;
    } else if ((repeat & ~dayBit) != 0) {
        next.state = kStateReady;
        next.repeat = repeat & ~dayBit;
        next.repeatChanged = true;
    } else {
        next.state = kStateCompleted;
    }
    return next;
}

bool saveNextState(ScheduleStore& store, const std::string& scheduleId, const NextState& next) {
    if (next.repeatChanged) {
        return store.setReadyWithRepeat(scheduleId, next.repeat);
    }
    return store.setState(scheduleId, next.state);
}
