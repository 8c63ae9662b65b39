/*
 * An admin always passes; any other manager needs at least one group id in common with groupIds,
 * so an empty list passes only admins.
 */
#include "server/core/Manager.h"

#include <algorithm>

bool Manager::hasAnyGroup(const std::vector<std::string>& groupIds) const {
    if (isAdmin()) {
        return true;
    }
    return std::any_of(groups.begin(), groups.end(), [&](const std::string& g) {
        return std::find(groupIds.begin(), groupIds.end(), g) != groupIds.end();
    });
}
