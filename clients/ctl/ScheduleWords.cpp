/*
 * Converts the schedule words typed on the command line to the server's values and back, and
 * renders them for listings. A day mask uses values 2 to 128 for Monday to Sunday, with bit 0
 * marking a weekly repeat. Target text is compact JSON holding a policy and, for groups and
 * endpoints, a dst list. Start times become unpadded H:M:S. The parse functions return false with
 * a message in error, and each describe function falls back to its input when it cannot read it;
 * the kDays table drives day parsing, counting and listing alike.
 */
#include "clients/ctl/ScheduleWords.h"

#include <json/json.h>

#include <array>
#include <cstdio>

#include "common/TextUtil.h"
#include "protocol/JsonText.h"
#include "protocol/Target.h"

namespace {

// One weekday as accepted on the command line, with its bit in the day mask; value 1 is never a
// day, it is the weekly flag.
struct DayName {
    const char* shortName;
    const char* longName;
    int bit;
};

// Monday first and Sunday last: this order sets the order of names in describeDays, whatever order
// the user typed them in.
const std::array<DayName, 7> kDays = {{{"mon", "monday", 2},
                                       {"tue", "tuesday", 4},
                                       {"wed", "wednesday", 8},
                                       {"thu", "thursday", 16},
                                       {"fri", "friday", 32},
                                       {"sat", "saturday", 64},
                                       {"sun", "sunday", 128}}};

}  // namespace

// Sunday (0) maps to bit 7 and every other weekday to its own number, so 3 (Wednesday) gives 8 and
// 0 gives 128, the same values as kDays.
int dayBitOf(int weekday) {
    return 1 << (weekday == 0 ? 7 : weekday);
}

// Bits are ORed, so duplicates do no harm: "mon,monday,weekdays" gives 0x3E. todayBit is used
// exactly as passed for the word today.
bool parseDays(const std::string& words, bool weekly, int todayBit, int& mask, std::string& error) {
    std::vector<std::string> pieces;
    mask = 0;
    for (const std::string& w : strSplit(words, ',', pieces)) {
        int bits = 0;
        if (w == "today") {
            bits = todayBit;
        } else if (w == "daily") {
            // 0xFE is 2+4+...+128, all seven days without the weekly flag.
            bits = 0xFE;
        } else if (w == "weekdays") {
            // 0x3E is 2+4+8+16+32, Monday to Friday.
            bits = 0x3E;
        } else if (w == "weekend") {
            // 0xC0 is 64+128, Saturday and Sunday.
            bits = 0xC0;
        } else {
            for (const DayName& d : kDays) {
                if (w == d.shortName || w == d.longName) {
                    bits = d.bit;
                }
            }
        }
        // Zero means no word matched; a todayBit of 0 also lands here and is reported as an
        // unknown day.
        if (bits == 0) {
            error = "unknown day: " + w + " (use mon ... sun, today, daily, weekdays, weekend)";
            return false;
        }
        mask |= bits;
    }
    // Each accepted word adds non-zero bits, so this is reached only when the split gave no words
    // at all.
    if (mask == 0) {
        error = "no day given";
        return false;
    }
    // The weekly flag is added after the emptiness check, so weekly alone never counts as a day.
    if (weekly) {
        mask |= 1;
    }
    return true;
}

// Counts only the seven day bits: the weekly flag is ignored, so 0xFF gives 7.
int dayCount(int mask) {
    int n = 0;
    for (const DayName& d : kDays) {
        n += (mask & d.bit) ? 1 : 0;
    }
    return n;
}

// Mask 0x0B (1+2+8) gives "weekly mon,wed"; mask 1 alone gives "weekly -".
std::string describeDays(int mask) {
    std::string days;
    for (const DayName& d : kDays) {
        if (mask & d.bit) {
            days += (days.empty() ? "" : ",") + std::string(d.shortName);
        }
    }
    return std::string(mask & 1 ? "weekly " : "once ") + (days.empty() ? "-" : days);
}

bool parseTargetWords(const std::string& words, std::string& targetText, std::string& error) {
    Json::Value target(Json::objectValue);
    if (words == "all") {
        target["policy"] = kPolicyToAll;
        targetText = compactJson(target);
        return true;
    }
    // With no colon, substr(0, npos) takes the whole string as kind and ids stays empty, so
    // "group" alone is refused below.
    const size_t colon = words.find(':');
    const std::string kind = words.substr(0, colon);
    std::vector<std::string> ids;
    if (colon != std::string::npos) {
        strSplit(words.substr(colon + 1), ',', ids);
    }
    if ((kind != "group" && kind != "endpoint") || ids.empty()) {
        error = "bad target: " + words + " (use all, group:ID,... or endpoint:ID,...)";
        return false;
    }
    target["policy"] = kind == "group" ? kPolicyToGroup : kPolicyToTarget;
    target["dst"] = Json::Value(Json::arrayValue);
    for (const std::string& id : ids) {
        target["dst"].append(id);
    }
    targetText = compactJson(target);
    return true;
}

// Inverse of parseTargetWords: unreadable text, a non-string policy, an unknown policy or a
// non-array dst returns the text unchanged, and non-string dst entries show as "?".
std::string describeTarget(const std::string& targetText) {
    Json::Value t;
    if (!parseStrictJson(targetText, t) || !t.isObject() || !t["policy"].isString()) {
        return targetText;
    }
    const std::string policy = t["policy"].asString();
    if (policy == kPolicyToAll) {
        return "all";
    }
    if ((policy != kPolicyToGroup && policy != kPolicyToTarget) || !t["dst"].isArray()) {
        return targetText;
    }
    std::string out = policy == kPolicyToGroup ? "group:" : "endpoint:";
    for (Json::ArrayIndex i = 0; i < t["dst"].size(); ++i) {
        out += (i ? "," : "") + (t["dst"][i].isString() ? t["dst"][i].asString() : "?");
    }
    return out;
}

bool parseStartTime(const std::string& text, std::string& out, std::string& error) {
    if (text == "now") {
        out = text;
        return true;
    }
    std::vector<std::string> parts;
    strSplit(text, ':', parts);
    long h = 0, m = 0, s = 0;
    // The size is checked before parts is indexed, and parts[2] is read only when there are three
    // fields; a doubled colon is refused whatever the split makes of the empty field. Seconds stay
    // 0 for H:M.
    const bool ok = (parts.size() == 2 || parts.size() == 3) &&
                    text.find("::") == std::string::npos && toInt(parts[0], 0, 23, h) &&
                    toInt(parts[1], 0, 59, m) && (parts.size() == 2 || toInt(parts[2], 0, 59, s));
    if (!ok) {
        error = "bad start time: " + text + " (use now, H:M or H:M:S)";
        return false;
    }
    // Values are written back without padding: "8:5" becomes "8:5:0".
    out = std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s);
    return true;
}

std::string describeStartTime(const std::string& serverTime) {
    std::vector<std::string> parts;
    strSplit(serverTime, ':', parts);
    long h = 0, m = 0, s = 0;
    // Only three in-range fields are reformatted; "now" or anything else is returned as it came.
    if (parts.size() != 3 || !toInt(parts[0], 0, 23, h) || !toInt(parts[1], 0, 59, m) ||
        !toInt(parts[2], 0, 59, s)) {
        return serverTime;
    }
    char text[16];
    // Each field is at most two digits after the range checks, so eight characters and the
    // terminator fit in 16 bytes; "8:5:0" becomes "08:05:00".
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", h, m, s);
    return text;
}
