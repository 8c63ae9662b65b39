/*
 * Tests the account messages of the core: listing, appending, overwriting, modifying and removing
 * accounts, checked both in the replies and in the rows stored. Each helper sends one request and
 * takes its matching reply, while storedRow reads the store directly without going through
 * messages. The tests also show that a manager keeps the groups it had at login until it logs in
 * again, and that a removed admin account is stored again after a restart.
 */
#include <gtest/gtest.h>

#include <optional>

#include "tests/core/CoreHarness.h"

namespace {

// Returns the whole reply, the account list under "accounts".
Json::Value accounts(Peer& peer) {
    peer.send("query-account");
    PeerFrame f;
    EXPECT_TRUE(peer.take("response-account", f));
    return f.msg;
}

bool append(Peer& peer, const std::string& json) {
    peer.send("append-account", jsonOf(json));
    PeerFrame f;
    EXPECT_TRUE(peer.take("rsp-append-account", f));
    return f.msg["success"].asBool();
}

// The fields come in the order userName, password, role, groups, and an empty vector means no row.
std::vector<std::string> storedRow(CoreHarness& h, const std::string& user) {
    std::optional<AccountRow> row;
    EXPECT_TRUE(h.stored([&](Stores& s) { return s.accounts.find(user, row); }));
    if (!row) {
        return {};
    }
    return {row->userName, row->password, row->role, row->groups};
}

}  // namespace

TEST(AccountTest, FreshListHasOnlyAdminWithoutGroups) {
    CoreHarness h;
    auto peer = h.connect("");  // replies come on the connection, registered or not
    Json::Value list = accounts(*peer);
    ASSERT_EQ(list["accounts"].size(), 1u);
    // The fresh admin is listed with neither a password nor a groups key.
    EXPECT_EQ(list["accounts"][0], jsonOf(R"({"userName":"admin","role":"admin"})"));
}

TEST(AccountTest, StoredGroupsTextAndListedGroups) {
    CoreHarness h;
    auto admin = h.manager("adm");
    struct Case {
        std::string request;
        std::string storedGroups;
        std::string listed;  // JSON of the listed "groups", or "" for no key
    };
    // Groups are stored as text with a comma after each name, ["g1","g2"] as "g1,g2,"; an empty or
    // missing list is stored as "" and listed with no groups key.
    const Case cases[] = {
        {R"({"userName":"a","password":"83878c91171338902e0fe0fb97a8c47a","role":"r","groups":["g1","g2"]})",
         "g1,g2,", R"(["g1","g2"])"},
        {R"({"userName":"b","password":"83878c91171338902e0fe0fb97a8c47a","role":"r","groups":[]})",
         "", ""},
        {R"({"userName":"c","password":"83878c91171338902e0fe0fb97a8c47a","role":"r"})", "", ""},
        {R"({"userName":"d","password":"83878c91171338902e0fe0fb97a8c47a","role":"r","groups":["only"]})",
         "only,", R"(["only"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_TRUE(append(*admin, c.request));
        std::string user = jsonOf(c.request)["userName"].asString();
        EXPECT_EQ(storedRow(h, user)[3], c.storedGroups);
        Json::Value list = accounts(*admin)["accounts"];
        Json::Value entry;
        // The listed entry is found by user name.
        for (const auto& e : list) {
            if (e["userName"].asString() == user) {
                entry = e;
            }
        }
        EXPECT_FALSE(entry.isMember("password"));
        if (c.listed.empty()) {
            EXPECT_FALSE(entry.isMember("groups"));
        } else {
            EXPECT_EQ(entry["groups"], jsonOf(c.listed));
        }
    }
}

TEST(AccountTest, OverwriteModifyAndRemove) {
    CoreHarness h;
    auto admin = h.manager("adm");
    ASSERT_TRUE(append(
        *admin,
        R"({"userName":"t","password":"ec6ef230f1828039ee794566b9c58adc","role":"r1","groups":["a"]})"));
    // Stdout is captured so the log written during the overwrite can be searched.
    testing::internal::CaptureStdout();
    bool overwritten = append(
        *admin,
        R"({"userName":"t","password":"1d665b9b1467944c128a5575119d1cfd","role":"r2","groups":["b","c"]})");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(overwritten);
    // Overwriting is a normal write, not a failed statement in the log.
    EXPECT_EQ(countText(log, "exec sql failed"), 0) << log;
    EXPECT_EQ(storedRow(h, "t"),
              (std::vector<std::string>{"t", "1d665b9b1467944c128a5575119d1cfd", "r2", "b,c,"}));

    // A logged-in manager keeps what it had until it logs in again.
    auto t = h.manager("tm", "t", "1d665b9b1467944c128a5575119d1cfd");
    admin->send("add-group", jsonOf(R"({"groupId":"b","groupName":"B"})"));
    admin->send("add-group", jsonOf(R"({"groupId":"x","groupName":"X"})"));
    admin->send("modify-account", jsonOf(R"({"userName":"t","groups":["x"]})"));
    // The three requests are sent without waiting for replies; sync comes before the store is
    // read.
    ASSERT_TRUE(admin->sync());
    EXPECT_EQ(storedRow(h, "t"),
              (std::vector<std::string>{"t", "1d665b9b1467944c128a5575119d1cfd", "r2", "x,"}));
    t->send("query-groups");
    PeerFrame f;
    ASSERT_TRUE(t->take("response-query-groups", f));
    ASSERT_EQ(f.msg["groups"].size(), 1u);
    // t still sees its login-time groups: of b and c only b exists as a group, so one group, b.
    EXPECT_EQ(f.msg["groups"][0]["groupId"].asString(), "b");
    // A new login picks up the modified groups, so x alone is listed.
    t = h.manager("tm2", "t", "1d665b9b1467944c128a5575119d1cfd");
    t->send("query-groups");
    ASSERT_TRUE(t->take("response-query-groups", f));
    ASSERT_EQ(f.msg["groups"].size(), 1u);
    EXPECT_EQ(f.msg["groups"][0]["groupId"].asString(), "x");

    // Unknown names change nothing and report nothing.
    admin->send("modify-account", jsonOf(R"({"userName":"ghost","groups":["x"]})"));
    admin->send("remove-account", jsonOf(R"({"userName":"ghost"})"));
    admin->send("remove-account", jsonOf(R"({"userName":"t"})"));
    ASSERT_TRUE(admin->sync());
    // Only admin is left, since the ghost requests changed nothing and t was removed.
    EXPECT_EQ(accounts(*admin)["accounts"].size(), 1u);
}

TEST(AccountTest, RemovedAdminReturnsAtNextStart) {
    CoreHarness h;
    auto admin = h.manager("adm");
    admin->send("remove-account", jsonOf(R"({"userName":"admin"})"));
    ASSERT_TRUE(admin->sync());
    // Once admin is removed, the account query's reply holds a null message.
    EXPECT_TRUE(accounts(*admin).isNull());
    // The connection is dropped before the restart.
    admin.reset();
    h.restart();
    // The restart stores admin again with the default digest and no groups.
    EXPECT_EQ(storedRow(h, "admin"),
              (std::vector<std::string>{"admin", kAdminDigest, "admin", ""}));
}
