/*
 * Reads and applies message targets: parseTarget turns a target text into a Target, falling back
 * to ToAll on any input it does not recognise, and matches tests one recipient against it by a
 * linear search of dst.
 */
#include "protocol/Target.h"

#include <json/json.h>

#include <algorithm>

#include "protocol/JsonText.h"

bool Target::matches(const std::string& id, const std::vector<std::string>& groupsOfId) const {
    const auto listed = [this](const std::string& name) {
        return std::find(dst.begin(), dst.end(), name) != dst.end();
    };
    switch (policy) {
        case ToAll:
            return true;
        case ToTarget:
            return !id.empty() && listed(id);
        case ToGroup:
            return std::any_of(groupsOfId.begin(), groupsOfId.end(), listed);
    }
    return false;
}

bool parseTarget(const std::string& text, Target& target) {
    // Set first so that every early return leaves ToAll, even when the text does not parse.
    target.policy = ToAll;
    Json::Value parsed;
    if (!parseStrictJson(text, parsed) || !parsed.isObject()) {
        return false;
    }
    const Json::Value& root = parsed;
    const Json::Value& policy = root["policy"];
    const std::string name = policy.isString() ? policy.asString() : std::string();
    if (name == kPolicyToGroup) {
        target.policy = ToGroup;
    } else if (name == kPolicyToTarget) {
        target.policy = ToTarget;
    } else {
        // "to-all", an unknown policy or a missing one keeps ToAll, and dst is not read.
        return true;
    }
    const Json::Value& dst = root["dst"];
    if (!dst.isArray()) {
        return true;
    }
    for (const Json::Value& id : dst) {
        // Elements that have no text form (arrays, objects) can name no one.
        if (!id.isArray() && !id.isObject()) {
            // asString gives numbers and booleans as text and null as an empty string.
            target.dst.push_back(id.asString());
        }
    }
    return true;
}
