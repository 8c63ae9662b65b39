/*
 * Checks an add-schedule's start text and repeat mask with plain range tests, before any row is
 * stored.
 */
#include "server/core/ScheduleChecks.h"

#include <vector>

#include "common/TextUtil.h"

bool isStartTime(const std::string& text) {
    if (text == "now") {
        return true;
    }
    std::vector<std::string> parts;
    strSplit(text, ':', parts);
    long hours = 0;
    long minutes = 0;
    long seconds = 0;
    // Exactly three colon-separated parts are needed, so "8:30" and "8:30:00:00" both fail.
    return parts.size() == 3 && toInt(parts[0], 0, 23, hours) && toInt(parts[1], 0, 59, minutes) &&
           toInt(parts[2], 0, 59, seconds);
}

bool isRepeatMask(int64_t repeat) {
    return repeat >= 0 && repeat <= 255;
}

bool hasDay(int64_t repeat) {
    // 0xFE keeps bits 1 to 7, the days, so a mask of 1 (bit 0 only) names no day.
    return (repeat & 0xFE) != 0;
}
