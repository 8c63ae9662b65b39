// accounts list | add USER --role R [--groups G,...] | remove USER | set-groups USER [G,...]
//          | password | passwd

#include <cstdlib>
#include <iostream>

#include "clients/common/PasswordDigest.h"
#include "clients/ctl/CtlCommands.h"
#include "clients/ctl/CtlOutput.h"
#include "common/TextUtil.h"
#include "protocol/Commands.h"

namespace {

// One request and reply; the caller gets the reply's "accounts" list.
bool fetchAccounts(CtlContext& ctx, Json::Value& accounts, std::string& error) {
    Json::Value reply;
    if (!ctx.client.request(wire::kQueryAccount, Json::Value(), wire::kResponseAccount, reply,
                            error)) {
        return false;
    }
    accounts = jsonList(reply, "accounts");
    return true;
}

// First account whose userName matches. The pointer refers into accounts and is valid only while
// that value stays unchanged.
const Json::Value* findAccount(const Json::Value& accounts, const std::string& user) {
    for (const Json::Value& a : accounts) {
        if (jsonText(a, "userName") == user) {
            return &a;
        }
    }
    return nullptr;
}

// Non-string group entries show as "?", so ["a", 3] prints as "a,?".
std::string joinGroups(const Json::Value& account) {
    std::string out;
    for (const Json::Value& g : jsonList(account, "groups")) {
        out += (out.empty() ? "" : ",") + (g.isString() ? g.asString() : "?");
    }
    return out;
}

// Group ids from words that may each hold several, separated by commas.
Json::Value groupList(const std::vector<std::string>& words) {
    // Words "a,b" and "c" give ["a", "b", "c"].
    Json::Value groups(Json::arrayValue);
    for (const std::string& w : words) {
        std::vector<std::string> ids;
        for (const std::string& id : strSplit(w, ',', ids)) {
            groups.append(id);
        }
    }
    return groups;
}

// The file option wins over the environment. A set but empty variable still counts, as an empty
// password.
bool readNewPassword(const CtlOptions& o, std::string& password, std::string& error) {
    if (o.has("account-password-file")) {
        return readFirstLine(o.value("account-password-file"), password, error);
    }
    if (const char* env = std::getenv("SONAVEL_ACCOUNT_PASSWORD")) {
        password = env;
        return true;
    }
    error =
        "no password for the account: give --account-password-file F or set "
        "SONAVEL_ACCOUNT_PASSWORD";
    return false;
}

int list(CtlContext& ctx, const Json::Value& accounts) {
    if (ctx.options.json) {
        printJson(accounts);
        return 0;
    }
    TablePrinter table({"USER", "ROLE", "GROUPS"});
    for (const Json::Value& a : accounts) {
        table.add({jsonText(a, "userName"), jsonText(a, "role"), joinGroups(a)});
    }
    table.print("no accounts");
    return 0;
}

// Only the digest of the new password is sent. Success needs a boolean true. In JSON mode the list
// is fetched again so that the account as stored is printed.
int add(CtlContext& ctx, const std::string& user) {
    const CtlOptions& o = ctx.options;
    if (!o.has("role")) {
        return fail("accounts add needs --role (admin, or any other role: see sonavelctl --help)");
    }
    std::string password;
    std::string error;
    if (!readNewPassword(o, password, error)) {
        return fail(error);
    }
    Json::Value msg;
    msg["userName"] = user;
    msg["password"] = passwordDigest(password);
    msg["role"] = o.value("role");
    msg["groups"] = groupList({o.value("groups")});
    Json::Value reply;
    if (!ctx.client.request(wire::kAppendAccount, msg, wire::kRspAppendAccount, reply, error)) {
        return fail(error);
    }
    if (!reply.isObject() || !reply["success"].isBool() || !reply["success"].asBool()) {
        return fail("the server did not save account " + user + " (see its log)");
    }
    if (o.json) {
        Json::Value accounts;
        if (!fetchAccounts(ctx, accounts, error)) {
            return fail(error);
        }
        const Json::Value* account = findAccount(accounts, user);
        if (!account) {
            return fail("account " + user + " is gone");
        }
        printChange("saved-account", *account);
        return 0;
    }
    std::cout << "account " << user << " saved" << std::endl;
    return 0;
}

// The account this run logged in with, given the password it logged in with.
int changeOwnPassword(CtlContext& ctx) {
    std::string password;
    std::string error;
    if (!readNewPassword(ctx.options, password, error)) {
        return fail(error);
    }
    Json::Value msg;
    // The digest this run logged in with serves as the current password.
    msg["password"] = ctx.passwordDigest;
    msg["newPassword"] = passwordDigest(password);
    Json::Value reply;
    if (!ctx.client.request(wire::kChangePassword, msg, wire::kResponseChangePassword, reply,
                            error)) {
        return fail(error);
    }
    if (!reply.isObject() || !reply["success"].isBool() || !reply["success"].asBool()) {
        return fail("the server did not change the password of " + ctx.options.user +
                    " (see its log)");
    }
    if (ctx.options.json) {
        printChange("changed-password", ctx.options.user);
        return 0;
    }
    std::cout << "password of " << ctx.options.user << " changed" << std::endl;
    return 0;
}

}  // namespace

// Add and password changes need no account list. Every other action fetches it first, and any
// action other than list or remove is handled as set-groups.
int runAccountCommand(CtlContext& ctx) {
    const std::string& action = ctx.args[0];
    const std::string user = ctx.args.size() > 1 ? ctx.args[1] : "";
    if (action == "add") {
        return add(ctx, user);
    }
    if (action == "password" || action == "passwd") {
        return changeOwnPassword(ctx);
    }
    Json::Value accounts;
    std::string error;
    if (!fetchAccounts(ctx, accounts, error)) {
        return fail(error);
    }
    if (action == "list") {
        return list(ctx, accounts);
    }
    if (!findAccount(accounts, user)) {
        return fail("no account " + user);
    }
    Json::Value msg;
    msg["userName"] = user;
    const bool removing = action == "remove";
    if (!removing) {
        // Group words start at the third argument; none at all sends an empty list.
        msg["groups"] = groupList({ctx.args.begin() + 2, ctx.args.end()});
    }
    // Remove and set-groups get no reply, so the result is judged from a fresh list. An empty
    // error means the send itself failed.
    if (!ctx.client.send(removing ? wire::kRemoveAccount : wire::kModifyAccount, msg) ||
        !fetchAccounts(ctx, accounts, error)) {
        return fail(error.empty() ? "the connection to the server failed" : error);
    }
    const Json::Value* account = findAccount(accounts, user);
    if (removing) {
        if (account) {
            return fail("the server kept account " + user + " (see its log)");
        }
        if (ctx.options.json) {
            printChange("removed-account", user);
            return 0;
        }
        std::cout << "account " << user << " removed" << std::endl;
        return 0;
    }
    if (!account) {
        return fail("account " + user + " is gone");
    }
    if (ctx.options.json) {
        printChange("changed-account", *account);
        return 0;
    }
    std::cout << "account " << user << " groups: " << joinGroups(*account) << std::endl;
    return 0;
}
