/*
 * Holds one group's membership as an ordered list of device ids and converts it to and from its
 * stored JSON text. addMember and removeMember report whether the list changed, and callers use
 * that to decide whether to rewrite the stored row. membersText and parseMembers form the round
 * trip with table groups.
 */
#include "server/core/EndpointGroup.h"

#include <algorithm>

#include "protocol/JsonText.h"

bool EndpointGroup::hasMember(const std::string& devId) const {
    return std::find(members.begin(), members.end(), devId) != members.end();
}

bool EndpointGroup::addMember(const std::string& devId) {
    if (hasMember(devId)) {
        return false;
    }
    members.push_back(devId);
    return true;
}

bool EndpointGroup::removeMember(const std::string& devId) {
    auto it = std::find(members.begin(), members.end(), devId);
    if (it == members.end()) {
        return false;
    }
    members.erase(it);
    return true;
}

std::string EndpointGroup::membersText() const {
    // Starts null so an empty list is written as null, which parseMembers reads back as no
    // members.
    Json::Value list(Json::nullValue);
    for (const auto& id : members) {
        list.append(id);
    }
    return compactJsonLine(list);
}

std::vector<std::string> EndpointGroup::parseMembers(const std::string& text) {
    std::vector<std::string> out;
    Json::Value root;
    if (!parseStrictJson(text, root) || !root.isArray()) {
        return out;
    }
    for (const auto& element : root) {
        if (!element.isArray() && !element.isObject()) {
            // asString turns numbers and booleans into text, so a stored 7 comes back as "7".
            out.push_back(element.asString());
        }
    }
    return out;
}
