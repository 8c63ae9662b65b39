// endpoints list | remove ID...

#include <iostream>
#include <set>

#include "clients/ctl/CtlCommands.h"
#include "clients/ctl/CtlOutput.h"
#include "protocol/Commands.h"

namespace {

// Asks the server for its endpoints; a null list arrives as an empty array through jsonList.
bool fetchEndpoints(CtlContext& ctx, Json::Value& endpoints, std::string& error) {
    Json::Value reply;
    if (!ctx.client.request(wire::kQueryEndpoints, Json::Value(), wire::kResponseQueryEndpoints,
                            reply, error)) {
        return false;
    }
    endpoints = jsonList(reply, "endpoints");
    return true;
}

// An endpoint without a text devId adds the empty string to the set.
std::set<std::string> idsOf(const Json::Value& endpoints) {
    std::set<std::string> ids;
    for (const Json::Value& e : endpoints) {
        ids.insert(jsonText(e, "devId"));
    }
    return ids;
}

int list(CtlContext& ctx) {
    Json::Value endpoints;
    std::string error;
    if (!fetchEndpoints(ctx, endpoints, error)) {
        return fail(error);
    }
    if (ctx.options.json) {
        printJson(endpoints);
        return 0;
    }
    TablePrinter table({"DEVICE ID", "NAME", "ONLINE"});
    for (const Json::Value& e : endpoints) {
        // Shows yes only for a boolean true; a missing or non-boolean member shows no.
        const bool online = e.isObject() && e["online"].isBool() && e["online"].asBool();
        table.add({jsonText(e, "devId"), jsonText(e, "devName"), online ? "yes" : "no"});
    }
    table.print("no endpoints");
    return 0;
}

// Every id is checked against the current list before anything is sent, so a single unknown id
// fails without removing any endpoint. Because the removal has no reply, the list is fetched again
// and any id still listed is reported.
int remove(CtlContext& ctx) {
    Json::Value endpoints;
    std::string error;
    if (!fetchEndpoints(ctx, endpoints, error)) {
        return fail(error);
    }
    const std::set<std::string> known = idsOf(endpoints);
    Json::Value msg;
    msg["endpoints"] = Json::Value(Json::arrayValue);
    for (size_t i = 1; i < ctx.args.size(); ++i) {
        if (!known.count(ctx.args[i])) {
            return fail("no endpoint " + ctx.args[i]);
        }
        msg["endpoints"].append(ctx.args[i]);
    }
    // A failed send leaves error empty, so the general message is used; a failed fetch supplies
    // its own error.
    if (!ctx.client.send(wire::kRemoveEndpoints, msg) || !fetchEndpoints(ctx, endpoints, error)) {
        return fail(error.empty() ? "the connection to the server failed" : error);
    }
    const std::set<std::string> left = idsOf(endpoints);
    for (size_t i = 1; i < ctx.args.size(); ++i) {
        if (left.count(ctx.args[i])) {
            return fail("the server kept endpoint " + ctx.args[i] + " (see its log)");
        }
    }
    if (ctx.options.json) {
        printChange("removed-endpoints", msg["endpoints"]);
        return 0;
    }
    std::cout << "removed " << (ctx.args.size() - 1) << " endpoint(s)" << std::endl;
    return 0;
}

}  // namespace

int runEndpointCommand(CtlContext& ctx) {
    // checkCtlCommand allows only list and remove here, so any other action is remove.
    return ctx.args[0] == "list" ? list(ctx) : remove(ctx);
}
