#pragma once
// Checks at the door, before any command runs: every text in a message is
// valid UTF-8; ids hold no "," (account group lists are comma-separated) and
// ids and names are at most 256 bytes; passwords are the 32 hex digits of a
// digest; schedule contents and targets at most 64 KiB, so that no listing
// can outgrow a frame. Pure functions; any thread.

#include <json/json.h>

#include <cstddef>
#include <string>

inline constexpr size_t kMaxIdBytes = 256;
inline constexpr size_t kMaxDescriptionBytes = 1024;
inline constexpr size_t kMaxContentBytes = 64 * 1024;

bool isValidUtf8(const std::string& text);

// The first field of cmd's message that breaks a rule, with the rule it
// breaks; false when every field passes. Fields of the wrong JSON type are
// left to the handler, which reads them as absent.
bool findBadText(const std::string& cmd, const Json::Value& msg, std::string& field,
                 std::string& rule);
