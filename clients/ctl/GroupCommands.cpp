// groups list | add | rename | delete | clear | add-members | remove-members

#include <iostream>

#include "clients/ctl/CtlCommands.h"
#include "clients/ctl/CtlOutput.h"
#include "protocol/Commands.h"

namespace {

// Asks the server for its groups; a null list arrives as an empty array.
bool fetchGroups(CtlContext& ctx, Json::Value& groups, std::string& error) {
    Json::Value reply;
    if (!ctx.client.request(wire::kQueryGroups, Json::Value(), wire::kResponseQueryGroups, reply,
                            error)) {
        return false;
    }
    groups = jsonList(reply, "groups");
    return true;
}

// The pointer points into groups, so it must be looked up again once groups is replaced, as is
// done after the change is sent.
const Json::Value* findGroup(const Json::Value& groups, const std::string& id) {
    for (const Json::Value& g : groups) {
        if (jsonText(g, "groupId") == id) {
            return &g;
        }
    }
    return nullptr;
}

// A member that is not text never matches.
bool hasMember(const Json::Value& group, const std::string& devId) {
    for (const Json::Value& m : jsonList(group, "members")) {
        if (m.isString() && m.asString() == devId) {
            return true;
        }
    }
    return false;
}

// Joins the member ids with commas and shows a non-text member as "?"; for example ["d1", 5]
// becomes "d1,?".
std::string joinMembers(const Json::Value& group) {
    std::string out;
    for (const Json::Value& m : jsonList(group, "members")) {
        out += (out.empty() ? "" : ",") + (m.isString() ? m.asString() : "?");
    }
    return out;
}

int list(CtlContext& ctx, const Json::Value& groups) {
    if (ctx.options.json) {
        printJson(groups);
        return 0;
    }
    TablePrinter table({"GROUP ID", "NAME", "MEMBERS"});
    for (const Json::Value& g : groups) {
        table.add({jsonText(g, "groupId"), jsonText(g, "groupName"), joinMembers(g)});
    }
    table.print("no groups");
    return 0;
}

}  // namespace

// The groups are fetched before every action: list prints them, and the other actions use them to
// check the id and to record the ids that clear removes.
int runGroupCommand(CtlContext& ctx) {
    const std::string& action = ctx.args[0];
    Json::Value groups;
    std::string error;
    if (!fetchGroups(ctx, groups, error)) {
        return fail(error);
    }
    if (action == "list") {
        return list(ctx, groups);
    }
    // clear has no argument, so its id is empty.
    const std::string id = ctx.args.size() > 1 ? ctx.args[1] : "";
    // The ids are recorded before clearing because the server lists none afterwards; they are what
    // --json prints as deleted-groups.
    Json::Value cleared(Json::arrayValue);
    for (const Json::Value& g : groups) {
        cleared.append(jsonText(g, "groupId"));
    }
    // add requires the id to be absent; every other action except clear requires it to be present.
    const bool exists = findGroup(groups, id) != nullptr;
    Json::Value msg;
    std::string cmd;
    if (action == "add") {
        if (exists) {
            return fail("group " + id + " already exists");
        }
        cmd = wire::kAddGroup;
        msg["groupId"] = id;
        msg["groupName"] = ctx.args[2];
    } else if (action == "clear") {
        cmd = wire::kClearGroups;
    } else {
        if (!exists) {
            return fail("no group " + id);
        }
        msg["groupId"] = id;
        if (action == "rename") {
            cmd = wire::kUpdateGroup;
            msg["groupName"] = ctx.args[2];
        } else if (action == "delete") {
            cmd = wire::kDelGroup;
        } else {
            cmd = action == "add-members" ? wire::kAddMemberToGroup : wire::kDelMemberFromGroup;
            msg["endpoints"] = Json::Value(Json::arrayValue);
            // The device ids from args[2] onward are sent as given, without being checked against
            // the endpoints.
            for (size_t i = 2; i < ctx.args.size(); ++i) {
                msg["endpoints"].append(ctx.args[i]);
            }
        }
    }
    // The change has no reply of its own, so a second fetch of the groups confirms the result.
    if (!ctx.client.send(cmd, msg) || !fetchGroups(ctx, groups, error)) {
        return fail(error.empty() ? "the connection to the server failed" : error);
    }
    // What the server now lists is the proof that the change was made.
    const Json::Value* group = findGroup(groups, id);
    bool done = true;
    std::string said;
    const char* change = "";
    // For --json this is the group as now listed, or only the id when the group is gone, as after
    // delete.
    Json::Value changed = group ? *group : Json::Value(id);
    if (action == "add") {
        done = group && jsonText(*group, "groupName") == ctx.args[2];
        said = "group " + id + " added";
        change = "added-group";
    } else if (action == "rename") {
        done = group && jsonText(*group, "groupName") == ctx.args[2];
        said = "group " + id + " renamed to " + ctx.args[2];
        change = "renamed-group";
    } else if (action == "delete") {
        done = group == nullptr;
        said = "group " + id + " deleted";
        change = "deleted-group";
    } else if (action == "clear") {
        done = groups.empty();
        said = "all groups deleted";
        change = "deleted-groups";
        changed = cleared;
    } else {
        const bool adding = action == "add-members";
        // After add-members every given device must be a member, and after remove-members none may
        // be. The loop does not run when the group is missing, and done becomes false on the next
        // line.
        for (size_t i = 2; i < ctx.args.size() && group; ++i) {
            done = done && hasMember(*group, ctx.args[i]) == adding;
        }
        done = done && group;
        const std::string members = group ? joinMembers(*group) : "";
        said = "group " + id + " members: " + (members.empty() ? "(none)" : members);
        change = adding ? "added-members" : "removed-members";
    }
    if (!done) {
        // cmd is the wire command name, so the message names what the server was asked to do.
        return fail("the server did not carry out " + cmd + " (see its log)");
    }
    if (ctx.options.json) {
        printChange(change, changed);
        return 0;
    }
    std::cout << said << std::endl;
    return 0;
}
