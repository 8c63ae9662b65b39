/*
 * Answers whether a command's subject lies inside a manager's groups. An unlimited scope (no
 * GroupService) covers everything. A limited one checks group ids directly and checks endpoints
 * through the groups GroupService::groupsOf lists for them.
 */
#include "server/core/ManagerScope.h"

#include <algorithm>

#include "server/core/GroupService.h"

ManagerScope::ManagerScope(std::vector<std::string> groups, const GroupService& membership)
    : groups_(std::move(groups)), membership_(&membership) {}

bool ManagerScope::coversGroup(const std::string& groupId) const {
    return !limited() || std::find(groups_.begin(), groups_.end(), groupId) != groups_.end();
}

bool ManagerScope::coversEndpoint(const std::string& devId) const {
    if (!limited()) {
        return true;
    }
    // An endpoint in no group, or given as an empty id, is covered by no limited scope.
    const auto& of = membership_->groupsOf(devId);
    return std::any_of(of.begin(), of.end(), [&](const std::string& g) { return coversGroup(g); });
}

bool ManagerScope::coversEndpoints(const std::vector<std::string>& devIds) const {
    // An empty list of ids is covered.
    return std::all_of(devIds.begin(), devIds.end(),
                       [&](const std::string& devId) { return coversEndpoint(devId); });
}

bool ManagerScope::coversTarget(const Target& target) const {
    if (!limited()) {
        return true;
    }
    switch (target.policy) {
        case ToGroup:
            return std::all_of(target.dst.begin(), target.dst.end(),
                               [&](const std::string& g) { return coversGroup(g); });
        case ToTarget:
            return coversEndpoints(target.dst);
        // While the scope is limited, any policy other than a list of groups or of endpoints is
        // refused.
        default:
            return false;
    }
}

bool ManagerScope::coversTargetText(const std::string& dest) const {
    Target target;
    parseTarget(dest, target);
    return coversTarget(target);
}
