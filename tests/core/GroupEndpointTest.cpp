/*
 * Checks group and endpoint commands against the stored rows and the replies. A group's members
 * are kept as JSON text in its row. Query replies go to every registered connection, but what they
 * hold depends on who asked. Member edits change forwarding to a group at once. Removing an
 * endpoint takes it out of every group. Listings follow each change. A listing too large for one
 * frame goes back to the asker as a refusal. storedMembers reads a row on the database thread, and
 * query sends one command and takes its reply.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "tests/core/CoreHarness.h"

namespace {

// A found row yields its members text, which ends in a newline once written. A missing row or a
// NULL column yields "".
std::string storedMembers(CoreHarness& h, const std::string& groupId) {
    std::optional<GroupRow> row;
    EXPECT_TRUE(h.stored([&](Stores& s) { return s.groups.find(groupId, row); }));
    return row ? row->members : "";
}

Json::Value query(Peer& peer, const std::string& cmd, const std::string& reply) {
    peer.send(cmd);
    PeerFrame f;
    EXPECT_TRUE(peer.take(reply, f)) << cmd;
    return f.msg;
}

}  // namespace

TEST(GroupEndpointTest, MemberTextsInTableAndAfterRestart) {
    CoreHarness h;
    auto admin = h.manager("adm");
    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"One"})"));
    ASSERT_TRUE(admin->sync());
    EXPECT_EQ(storedMembers(h, "g1"), "");  // a fresh group's member column is NULL

    struct Step {
        std::string cmd;
        std::string endpoints;
        std::string stored;
    };
    // Adding a member who is already there and removing one who is absent both leave the text
    // unchanged. Emptying the list stores the text "null\n", not an empty string.
    const Step steps[] = {
        {"add-member-to-group", R"(["d1","d2"])", "[\"d1\",\"d2\"]\n"},
        {"add-member-to-group", R"(["d1"])", "[\"d1\",\"d2\"]\n"},
        {"del-member-from-group", R"(["zz"])", "[\"d1\",\"d2\"]\n"},
        {"del-member-from-group", R"(["d1","d2"])", "null\n"},
        {"add-member-to-group", R"(["d3"])", "[\"d3\"]\n"},
        {"del-member-from-group", R"(["d3"])", "null\n"},
    };
    for (const auto& s : steps) {
        Json::Value msg;
        msg["groupId"] = "g1";
        msg["endpoints"] = jsonOf(s.endpoints);
        admin->send(s.cmd, msg);
        ASSERT_TRUE(admin->sync());
        EXPECT_EQ(storedMembers(h, "g1"), s.stored) << s.cmd << " " << s.endpoints;
    }
    // A member command for a group that is not there does nothing at all.
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"nope","endpoints":["d1"]})"));
    ASSERT_TRUE(admin->sync());
    std::vector<GroupRow> all;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.groups.all(all); }));
    EXPECT_EQ(all.size(), 1u);

    admin.reset();
    h.restart();
    admin = h.manager("adm");
    Json::Value groups = query(*admin, "query-groups", "response-query-groups")["groups"];
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["groupId"].asString(), "g1");
    // After the restart, the group whose members text is "null\n" is listed without a members key.
    EXPECT_FALSE(groups[0].isMember("members"));
}

TEST(GroupEndpointTest, QueryRepliesGoToAllWithNullOrArrays) {
    CoreHarness h;
    auto admin = h.manager("adm");
    // t is limited to g1. u is limited to g9, a group never made, so u sees nothing.
    admin->send(
        "append-account",
        jsonOf(
            R"({"userName":"t","password":"83878c91171338902e0fe0fb97a8c47a","role":"teacher","groups":["g1"]})"));
    admin->send(
        "append-account",
        jsonOf(
            R"({"userName":"u","password":"83878c91171338902e0fe0fb97a8c47a","role":"teacher","groups":["g9"]})"));
    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"One"})"));
    admin->send("add-group", jsonOf(R"({"groupId":"g2","groupName":"Two"})"));
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"g1","endpoints":["on","off"]})"));
    ASSERT_TRUE(admin->sync());
    auto on = h.endpoint("on");
    { auto off = h.endpoint("off"); }
    auto other = h.endpoint("other");
    auto teacher = h.manager("tch", "t", kUserDigest);
    auto outsider = h.manager("out", "u", kUserDigest);
    auto anonymous = h.connect("anon");
    // The round trip makes sure the anonymous connection is registered before the queries, so it
    // receives the broadcasts too.
    ASSERT_TRUE(anonymous->sync());

    struct Case {
        Peer* asker;
        std::string endpoints;  // expected devId:online list, or "null"
        std::string groups;     // expected group ids, or "null"
    };
    // Anonymous and outsider askers get null for both lists. The teacher sees g1 and its members
    // only, while the admin also sees other, which belongs to no group.
    const Case cases[] = {
        {anonymous.get(), "null", "null"},
        {outsider.get(), "null", "null"},
        {teacher.get(), "on:1 off:0", "g1"},
        {admin.get(), "on:1 off:0 other:1", "g1 g2"},
    };
    auto describeEndpoints = [](const Json::Value& list) {
        if (list.isNull()) {
            return std::string("null");
        }
        std::string text;
        for (const auto& e : list) {
            text += (text.empty() ? "" : " ") + e["devId"].asString() + ":" +
                    (e["online"].asBool() ? "1" : "0");
        }
        return text;
    };
    auto describeGroups = [](const Json::Value& list) {
        if (list.isNull()) {
            return std::string("null");
        }
        std::string text;
        for (const auto& g : list) {
            text += (text.empty() ? "" : " ") + g["groupId"].asString();
        }
        return text;
    };
    std::vector<Peer*> everyone = {admin.get(),   on.get(),       other.get(),
                                   teacher.get(), outsider.get(), anonymous.get()};
    for (const auto& c : cases) {
        // Inboxes are emptied because the previous case's broadcast replies are still there.
        for (Peer* p : everyone) {
            p->clearInbox();
        }
        c.asker->send("query-endpoints");
        c.asker->send("query-groups");
        ASSERT_TRUE(c.asker->sync());
        // Every registered connection gets the requester's answer.
        for (Peer* p : everyone) {
            PeerFrame e;
            PeerFrame g;
            ASSERT_TRUE(p->take("response-query-endpoints", e));
            ASSERT_TRUE(p->take("response-query-groups", g));
            EXPECT_EQ(describeEndpoints(e.msg["endpoints"]), c.endpoints);
            EXPECT_EQ(describeGroups(g.msg["groups"]), c.groups);
        }
    }
}

TEST(GroupEndpointTest, GroupEditsReachConnectionsAtOnce) {
    CoreHarness h;
    auto admin = h.manager("adm");
    auto d1 = h.endpoint("d1");
    auto d2 = h.endpoint("d2");
    // pingG1 sends a ping to group g1 and returns one digit per endpoint, for example "10" when d1
    // got a ping and d2 did not.
    const std::string toG1 =
        R"({"cmd":"ping","msg":null,"dataFlow":"{\"policy\":\"to-group\",\"dst\":[\"g1\"]}"})";
    auto pingG1 = [&] {
        admin->send("forward-data", jsonOf(toG1));
        EXPECT_TRUE(admin->sync());
        EXPECT_TRUE(d1->sync());
        EXPECT_TRUE(d2->sync());
        std::string who = std::to_string(d1->count("ping")) + std::to_string(d2->count("ping"));
        d1->clearInbox();
        d2->clearInbox();
        return who;
    };

    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"One"})"));
    ASSERT_TRUE(admin->sync());
    // A new group has no members, so no ping goes out.
    EXPECT_EQ(pingG1(), "00");
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"g1","endpoints":["d1","d2"]})"));
    EXPECT_EQ(pingG1(), "11");
    admin->send("del-member-from-group", jsonOf(R"({"groupId":"g1","endpoints":["d2"]})"));
    EXPECT_EQ(pingG1(), "10");

    // A duplicate id changes nothing and logs the failed insert once.
    testing::internal::CaptureStdout();
    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"Dup"})"));
    ASSERT_TRUE(admin->sync());
    std::string log = testing::internal::GetCapturedStdout();
    // Exactly one "exec sql failed: " line shows that the duplicate insert was tried once and
    // failed.
    EXPECT_EQ(countText(log, "exec sql failed: "), 1) << log;
    // The first update has no groupName. Only the name left after both updates is checked.
    admin->send("update-group", jsonOf(R"({"groupId":"g1"})"));
    admin->send("update-group", jsonOf(R"({"groupId":"g1","groupName":"Renamed"})"));
    admin->send("query-groups");
    PeerFrame f;
    ASSERT_TRUE(admin->take("response-query-groups", f));
    ASSERT_EQ(f.msg["groups"].size(), 1u);
    EXPECT_EQ(f.msg["groups"][0]["groupName"].asString(), "Renamed");
    EXPECT_EQ(f.msg["groups"][0]["members"], jsonOf(R"(["d1"])"));

    // Deleting the group stops forwarding to d1, its last member.
    admin->send("del-group", jsonOf(R"({"groupId":"g1"})"));
    EXPECT_EQ(pingG1(), "00");

    admin->send("add-group", jsonOf(R"({"groupId":"g2","groupName":"Two"})"));
    // The recreated g1 starts with no members, so only d2, which was just added, gets the ping:
    // "01".
    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"One"})"));
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"g1","endpoints":["d2"]})"));
    EXPECT_EQ(pingG1(), "01");
    // clear-groups removes every row and route. The next query-groups answers null.
    admin->send("clear-groups");
    EXPECT_EQ(pingG1(), "00");
    std::vector<GroupRow> rows;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.groups.all(rows); }));
    EXPECT_EQ(rows.size(), 0u);
    admin->send("query-groups");
    ASSERT_TRUE(admin->take("response-query-groups", f));
    EXPECT_TRUE(f.msg["groups"].isNull());
}

TEST(GroupEndpointTest, RemoveEndpointsDropsRowsRecordsAndMemberships) {
    CoreHarness h;
    auto admin = h.manager("adm");
    auto a = h.endpoint("a");
    auto b = h.endpoint("b");
    auto c = h.endpoint("c");
    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"One"})"));
    admin->send("add-group", jsonOf(R"({"groupId":"g2","groupName":"Two"})"));
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"g1","endpoints":["a","b","c"]})"));
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"g2","endpoints":["b"]})"));
    // Two adjacent records, then the last record of the list.
    admin->send("remove-endpoints", jsonOf(R"({"endpoints":["a","b"]})"));
    ASSERT_TRUE(admin->sync());
    EXPECT_EQ(storedMembers(h, "g1"), "[\"c\"]\n");
    EXPECT_EQ(storedMembers(h, "g2"), "null\n");
    admin->send("remove-endpoints", jsonOf(R"({"endpoints":["c"]})"));
    ASSERT_TRUE(admin->sync());
    std::vector<EndpointRow> rows;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.endpoints.all(rows); }));
    EXPECT_EQ(rows.size(), 0u);
    EXPECT_EQ(storedMembers(h, "g1"), "null\n");
    // The connections stay open and are not told.
    EXPECT_TRUE(a->sync());
    // The removed connection's inbox stays empty: it gets no notice.
    EXPECT_EQ(a->inbox().size(), 0u);
}

// Listings are answered from memory and reused between changes: every kind of
// change must show in the next listing, for an admin and for a manager who
// sees one group.
TEST(GroupEndpointTest, ListingsFollowEveryChange) {
    CoreHarness h;
    auto admin = h.manager("adm");
    admin->send(
        "append-account",
        jsonOf(
            R"({"userName":"t","password":"83878c91171338902e0fe0fb97a8c47a","role":"teacher","groups":["g1"]})"));
    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"One"})"));
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"g1","endpoints":["e1"]})"));
    ASSERT_TRUE(admin->sync());
    auto teacher = h.manager("tch", "t", kUserDigest);
    std::unique_ptr<Peer> e1 = h.endpoint("e1", "Hall");
    std::unique_ptr<Peer> e2 = h.endpoint("e2", "Gym");
    std::unique_ptr<Peer> e3;

    // Replies go to everyone: what came before the asker's own reply is dropped.
    auto listing = [](Peer& asker) {
        EXPECT_TRUE(asker.sync());
        asker.clearInbox();
        Json::Value list = query(asker, "query-endpoints", "response-query-endpoints")["endpoints"];
        std::string text;
        for (const auto& e : list) {
            text += (text.empty() ? "" : " ") + e["devId"].asString() + "/" +
                    e["devName"].asString() + ":" + (e["online"].asBool() ? "1" : "0");
        }
        return text;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* admin;
        const char* teacher;
    };
    // The teacher sees only g1's members: e2 shows up for the teacher after it joins g1, and
    // disappears after it leaves. e3 is in no group, so only the admin sees it.
    const Step steps[] = {
        {"start", [] {}, "e1/Hall:1 e2/Gym:1", "e1/Hall:1"},
        {"e2 goes offline",
         [&] {
             e2.reset();
             PeerFrame f;
             // Waiting for the disconnect notice makes sure the server has seen e2 leave before
             // the listing.
             EXPECT_TRUE(admin->take("notify-disconnected", f));
         },
         "e1/Hall:1 e2/Gym:0", "e1/Hall:1"},
        {"e1 logs in under a new name", [&] { e1 = h.endpoint("e1", "Main hall"); },
         "e1/Main hall:1 e2/Gym:0", "e1/Main hall:1"},
        {"e2 joins g1",
         [&] {
             admin->send("add-member-to-group", jsonOf(R"({"groupId":"g1","endpoints":["e2"]})"));
         },
         "e1/Main hall:1 e2/Gym:0", "e1/Main hall:1 e2/Gym:0"},
        {"e1 is removed",
         [&] { admin->send("remove-endpoints", jsonOf(R"({"endpoints":["e1"]})")); }, "e2/Gym:0",
         "e2/Gym:0"},
        {"a new endpoint", [&] { e3 = h.endpoint("e3", "Lab"); }, "e2/Gym:0 e3/Lab:1", "e2/Gym:0"},
        {"e2 leaves g1",
         [&] {
             admin->send("del-member-from-group", jsonOf(R"({"groupId":"g1","endpoints":["e2"]})"));
         },
         "e2/Gym:0 e3/Lab:1", ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // The admin asks right after its own write, without waiting for it.
        EXPECT_EQ(listing(*admin), step.admin);
        EXPECT_EQ(listing(*teacher), step.teacher);
    }
    // After the restart, e1 stays removed and e2 and e3 are still listed, but as offline.
    h.restart();
    admin = h.manager("adm");
    EXPECT_EQ(listing(*admin), "e2/Gym:0 e3/Lab:0");
}

// A listing that would not fit in one frame is refused to the asker instead
// of reaching nobody; a listing that fits still goes to everyone.
TEST(GroupEndpointTest, AListingTooLargeForAFrameIsRefusedToTheAsker) {
    CoreHarness h;
    // 70,000 member ids of 250 bytes: more than a frame holds.
    std::string members = "[";
    for (int i = 0; i < 70000; ++i) {
        members += (i ? ",\"" : "\"") + std::string(240, 'm') + std::to_string(100000 + i) + "\"";
    }
    members += "]\n";
    // The group is written straight into the store. The restart then loads it into the server's
    // memory.
    ASSERT_TRUE(h.stored([&](Stores& s) {
        return s.groups.add("big", "Big") && s.groups.setMembers("big", members);
    }));
    h.restart();
    auto admin = h.manager("adm");
    auto other = h.manager("other");
    testing::internal::CaptureStdout();
    admin->send("query-groups");
    PeerFrame f;
    ASSERT_TRUE(admin->take("response-refused", f));
    EXPECT_EQ(f.msg["cmd"].asString(), "query-groups");
    // The other manager gets no listing at all.
    ASSERT_TRUE(other->sync());
    EXPECT_EQ(other->count("response-query-groups"), 0);
    EXPECT_EQ(countText(testing::internal::GetCapturedStdout(), "reply too large: query-groups"),
              1);

    // Once the big group is deleted, the listing fits again and reaches the other manager, with
    // null groups.
    admin->send("del-group", jsonOf(R"({"groupId":"big"})"));
    admin->send("query-groups");
    ASSERT_TRUE(other->take("response-query-groups", f));
    EXPECT_TRUE(f.msg["groups"].isNull());
}
