/*
 * Exercises manager and endpoint log-in against a CoreHarness server: the error code and role each
 * manager log-in returns, re-logging on one connection, the endpoint row kept in the store, and
 * which managers hear of an endpoint's arrival, forwarded data and departure. Each test builds its
 * own harness, creates accounts and groups through an admin peer first, and judges what reached
 * whom with take, sync and count on the peers' inboxes.
 */
#include <gtest/gtest.h>

#include "tests/core/CoreHarness.h"

namespace {

// Sends one manager-login and returns the reply's err; when role is given it receives the reply's
// role key, or a null value when the reply has none, which is how the cases tell a missing role
// apart.
int login(Peer& peer, const std::string& user, const std::string& password, Json::Value* role) {
    Json::Value msg;
    msg["userName"] = user;
    msg["password"] = password;
    peer.send("manager-login", msg);
    PeerFrame reply;
    EXPECT_TRUE(peer.take("response-manager-login", reply));
    if (role) {
        *role = reply.msg.get("role", Json::Value());
    }
    return reply.msg["err"].asInt();
}

}  // namespace

TEST(LoginPresenceTest, LoginCodes) {
    CoreHarness h;
    auto admin = h.manager("adm");
    admin->send(
        "append-account",
        jsonOf(
            R"({"userName":"ops","password":"8fe4c11451281c094a6578e6ddbf5eed","role":"viewer","groups":["g1"]})"));
    PeerFrame appended;
    // The ops account must be stored before any case tries it, so its reply is awaited before the
    // loop.
    ASSERT_TRUE(admin->take("rsp-append-account", appended));

    struct Case {
        std::string user;
        std::string password;
        int err;
        std::string role;  // empty: no "role" key
    };
    // Codes seen here: 0 on success with the account's role, 1 for an unknown user name (matching
    // is case-sensitive, so Admin fails), 2 for a known name whose password is not accepted, an
    // empty one included; only successful log-ins carry a role.
    const Case cases[] = {
        {"admin", kAdminDigest, 0, "admin"},
        {"admin", "907580", 2, ""},
        {"admin", "0F3D58864D5E607B8809696A25DD9BF1", 2, ""},
        {"admin", "", 2, ""},
        {"nobody", kAdminDigest, 1, ""},
        {"", "", 1, ""},
        {"Admin", kAdminDigest, 1, ""},
        {"ops", "8fe4c11451281c094a6578e6ddbf5eed", 0, "viewer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        // A fresh connection per case, so no earlier log-in affects the result.
        auto peer = h.connect("p-" + c.user);
        Json::Value role;
        EXPECT_EQ(login(*peer, c.user, c.password, &role), c.err);
        if (c.role.empty()) {
            EXPECT_TRUE(role.isNull());
        } else {
            EXPECT_EQ(role.asString(), c.role);
        }
    }
}

TEST(LoginPresenceTest, RepeatedLoginKeepsOneManagerAndFailedLoginChangesNothing) {
    CoreHarness h;
    auto admin = h.manager("adm");
    admin->send(
        "append-account",
        jsonOf(
            R"({"userName":"ops","password":"8fe4c11451281c094a6578e6ddbf5eed","role":"viewer","groups":[]})"));
    PeerFrame appended;
    ASSERT_TRUE(admin->take("rsp-append-account", appended));

    auto peer = h.connect("m1");
    Json::Value role;
    // Both log-ins succeed on one connection; the later one's role is the one that holds, as the
    // endpoint query below shows.
    ASSERT_EQ(login(*peer, "admin", kAdminDigest, &role), 0);
    ASSERT_EQ(login(*peer, "ops", "8fe4c11451281c094a6578e6ddbf5eed", &role), 0);
    EXPECT_EQ(role.asString(), "viewer");
    // A rejected log-in returns 2 and, by the checks that follow, leaves m1 listed once and still
    // a viewer.
    EXPECT_EQ(login(*peer, "ops", "wrong", &role), 2);
    EXPECT_EQ(h.server().managerConnIds(), (std::vector<std::string>{"adm", "m1"}));
    // The second log-in's role holds: a viewer sees no endpoints of no group.
    auto dev = h.endpoint("d1");
    peer->clearInbox();
    peer->send("query-endpoints");
    PeerFrame list;
    ASSERT_TRUE(peer->take("response-query-endpoints", list));
    EXPECT_TRUE(list.msg["endpoints"].isNull());

    peer->send("manager-logout");
    // The round trip makes sure the log-out was handled before the manager list is read.
    ASSERT_TRUE(peer->sync());
    EXPECT_EQ(h.server().managerConnIds(), (std::vector<std::string>{"adm"}));
}

TEST(LoginPresenceTest, EndpointRowIsInsertedUpdatedAndKept) {
    CoreHarness h;
    {
        auto dev = h.connect("d1");
        dev->send("endpoint-login", jsonOf(R"({"devName":"Hall"})"));
        PeerFrame notice;
        ASSERT_TRUE(dev->take("notify-connected", notice));
        EXPECT_EQ(notice.src, "00000000-0000-0000-0000-000000000000");
        EXPECT_EQ(notice.msg["devId"].asString(), "d1");
        EXPECT_EQ(notice.msg["devName"].asString(), "Hall");
        EXPECT_EQ(notice.msg["serverInfo"]["version"].asString(), "1.0.4");
        EXPECT_EQ(notice.msg["serverInfo"]["httpPort"].asInt(), 12380);
        // A second endpoint-login on the same connection renames it; its notice is awaited so the
        // update is handled before the block closes the connection.
        dev->send("endpoint-login", jsonOf(R"({"devName":"Gym"})"));
        ASSERT_TRUE(dev->take("notify-connected", notice));
    }
    // The connection closed before the restart, so the single row read back, holding the later
    // name, outlived both.
    h.restart();
    std::vector<EndpointRow> rows;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.endpoints.all(rows); }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].devName, "Gym");
}

// Who hears of an endpoint: admins always, limited managers through a shared group.
TEST(LoginPresenceTest, PresenceReachesAdminsAndManagersOfItsGroups) {
    CoreHarness h;
    auto admin = h.manager("adm");
    // l1 and l2 are limited to g1 and g2; only g1 is created and given a member, so no endpoint
    // here lies in g2.
    admin->send(
        "append-account",
        jsonOf(
            R"({"userName":"l1","password":"83878c91171338902e0fe0fb97a8c47a","role":"teacher","groups":["g1"]})"));
    admin->send(
        "append-account",
        jsonOf(
            R"({"userName":"l2","password":"83878c91171338902e0fe0fb97a8c47a","role":"teacher","groups":["g2"]})"));
    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"One"})"));
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"g1","endpoints":["inG1"]})"));
    ASSERT_TRUE(admin->sync());
    auto lim1 = h.manager("lim1", "l1", kUserDigest);
    auto lim2 = h.manager("lim2", "l2", kUserDigest);
    admin->clearInbox();

    struct Case {
        std::string devId;
        bool toLim1;
    };
    const Case cases[] = {{"inG1", true}, {"noGroup", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devId);
        auto dev = h.endpoint(c.devId, "name-" + c.devId);
        // The explicit length 3 keeps the leading NUL byte in the binary part; it must arrive byte
        // for byte.
        dev->send("forward-data-to-manager", jsonOf(R"({"cmd":"status","msg":{"volume":[1,2]}})"),
                  std::string("\0\x01\xff", 3));
        // The endpoint's round trip proves its forward was handled; each manager's then proves
        // every frame sent to it is in its inbox, so the zero counts below are final.
        ASSERT_TRUE(dev->sync());
        for (Peer* p : {admin.get(), lim1.get(), lim2.get()}) {
            ASSERT_TRUE(p->sync());
        }
        PeerFrame f;
        ASSERT_TRUE(admin->take("notify-connected", f));
        EXPECT_EQ(f.msg["devId"].asString(), c.devId);
        EXPECT_EQ(f.msg["devName"].asString(), "name-" + c.devId);
        ASSERT_TRUE(admin->take("status", f));
        EXPECT_EQ(f.src, c.devId);
        EXPECT_EQ(f.msg, jsonOf(R"({"volume":[1,2]})"));
        EXPECT_EQ(f.binary, std::string("\0\x01\xff", 3));
        // Only inG1 shares a group with lim1; lim2 shares none with either endpoint.
        EXPECT_EQ(lim1->count("notify-connected"), c.toLim1 ? 1 : 0);
        EXPECT_EQ(lim1->count("status"), c.toLim1 ? 1 : 0);
        EXPECT_EQ(lim2->count("notify-connected"), 0);
        EXPECT_EQ(lim2->count("status"), 0);
        EXPECT_EQ(dev->count("status"), 0);

        // Disconnection reaches every manager, also those that never saw it.
        dev->close();
        for (Peer* p : {admin.get(), lim1.get(), lim2.get()}) {
            ASSERT_TRUE(p->take("notify-disconnected", f));
            EXPECT_EQ(f.src, c.devId);
            EXPECT_TRUE(f.msg.isNull());
            p->clearInbox();
        }
    }

    // A manager that leaves is removed without any notice.
    lim2->close();
    ASSERT_TRUE(admin->sync());
    ASSERT_TRUE(lim1->sync());
    EXPECT_EQ(admin->count("notify-disconnected"), 0);
    // No frame marks lim2's removal, so the manager list is polled for up to 100 times 10 ms.
    for (int i = 0; i < 100 && h.server().managerConnIds().size() != 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(h.server().managerConnIds(), (std::vector<std::string>{"adm", "lim1"}));
}
