#pragma once
// Who a message is for: everyone, members of groups, or listed ids.
// Plain data and pure functions, usable from any thread.

#include <cstdint>
#include <string>
#include <vector>

enum TargetPolicy : int32_t {
    ToAll = 0,
    ToGroup = 1,
    ToTarget = 2,
};

// The "policy" texts of a target text.
inline constexpr char kPolicyToAll[] = "to-all";
inline constexpr char kPolicyToGroup[] = "to-group";
inline constexpr char kPolicyToTarget[] = "to-target";

struct Target {
    TargetPolicy policy = ToAll;
    std::string src;               // written as "src" of every frame sent for it
    std::vector<std::string> dst;  // group ids (ToGroup) or connection ids (ToTarget)

    // Whether the target reaches id, a member of groupsOfId: ToAll always;
    // ToTarget when id is listed in dst (an empty id never is); ToGroup when
    // one of groupsOfId is listed in dst. An unknown policy reaches no one.
    bool matches(const std::string& id, const std::vector<std::string>& groupsOfId) const;
};

// Reads a target text {"policy": "to-all"|"to-group"|"to-target", "dst": [ids]}
// into target (its policy is set and dst appended to). Anything that is not
// such an object means ToAll: text that does not parse, an array root, an
// unknown or missing "policy". A "dst" that is not an array adds no ids.
// Returns false when the text did not parse as a JSON object.
bool parseTarget(const std::string& text, Target& target);
