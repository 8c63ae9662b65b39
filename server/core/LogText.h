#pragma once
// Peer texts as a log line shows them: a plain word as it is, anything else
// in double quotes with quotes, backslashes and control characters escaped,
// and long texts cut, so that no peer can forge a line or flood one. Pure
// functions; any thread.

#include <json/json.h>

#include <cstddef>
#include <string>

inline constexpr size_t kLogTextBytes = 80;
inline constexpr size_t kLogListItems = 8;

std::string logText(const std::string& text);
// A text as logText shows it; a list as [a,b] with at most kLogListItems
// shown; anything else as its compact JSON, shown as a text.
std::string logValue(const Json::Value& value);
