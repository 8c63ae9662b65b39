#pragma once
// The values of an "add-schedule" checked before anything is stored, so that
// no row is acknowledged that can never run. Pure functions; any thread.

#include <cstdint>
#include <string>

// "now", or a time of day H:M:S with each part in range.
bool isStartTime(const std::string& text);
// "repeat": the designed bit set, bit 0 weekly and bits 1 to 7 Monday to
// Sunday, so 0 to 255.
bool isRepeatMask(int64_t repeat);
// Whether the mask names at least one day; one without never runs.
bool hasDay(int64_t repeat);
