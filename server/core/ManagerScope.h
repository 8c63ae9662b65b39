#pragma once
// What one connection may act on with a command: everything in open mode and
// for admins; for any other manager, its own groups, the endpoints listed in
// them and schedule targets made only of those. Network thread; made for one
// command and used while it runs.

#include <string>
#include <vector>

#include "protocol/Target.h"

class GroupService;

class ManagerScope {
public:
    // No limit.
    ManagerScope() = default;
    // Limited to groups, with membership read from the group service.
    ManagerScope(std::vector<std::string> groups, const GroupService& membership);

    bool limited() const { return membership_ != nullptr; }
    bool coversGroup(const std::string& groupId) const;
    bool coversEndpoint(const std::string& devId) const;
    bool coversEndpoints(const std::vector<std::string>& devIds) const;
    // A target of everyone needs no limit at all.
    bool coversTarget(const Target& target) const;
    // The stored or sent form of a target ("dest").
    bool coversTargetText(const std::string& dest) const;

private:
    std::vector<std::string> groups_;
    const GroupService* membership_ = nullptr;
};
