// Writes as managers see them: each connection reads its own writes even
// when it does not wait for them, concurrent edits of one group never
// overwrite each other, and a write that fails changes nothing and says so.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/CoreHarness.h"

namespace {

constexpr int kManagers = 8;

}  // namespace

TEST(WriteOrderTest, EachConnectionReadsItsOwnWritesWhileOthersWrite) {
    CoreHarness h;
    std::vector<std::unique_ptr<Peer>> managers;
    for (int i = 0; i < kManagers; ++i) {
        managers.push_back(h.manager("m" + std::to_string(i)));
    }
    // Everything is sent before any reply is read.
    for (int i = 0; i < kManagers; ++i) {
        const std::string n = std::to_string(i);
        Peer& m = *managers[static_cast<size_t>(i)];
        m.send("append-account",
               jsonOf(R"({"userName":"u)" + n +
                      R"(","password":"83878c91171338902e0fe0fb97a8c47a","role":"user"})"));
        m.send("modify-account",
               jsonOf(R"({"userName":"u)" + n + R"(","groups":["g)" + n + "\"]}"));
        m.send("add-member-to-group",
               jsonOf(R"({"groupId":"shared","endpoints":["e)" + n + "\"]}"));
        m.send("query-account");
    }
    for (int i = 0; i < kManagers; ++i) {
        Peer& m = *managers[static_cast<size_t>(i)];
        PeerFrame f;
        ASSERT_TRUE(m.take("rsp-append-account", f));
        EXPECT_TRUE(f.msg["success"].asBool());
        ASSERT_TRUE(m.take("response-account", f));
        bool seen = false;
        for (const auto& account : f.msg["accounts"]) {
            if (account["userName"].asString() == "u" + std::to_string(i)) {
                seen = true;
                EXPECT_EQ(account["groups"], jsonOf(R"(["g)" + std::to_string(i) + "\"]"));
            }
        }
        EXPECT_TRUE(seen) << i;
    }

    // Listings answered from memory wait for the connection's earlier writes.
    Peer& first = *managers[0];
    first.send("add-group", jsonOf(R"({"groupId":"hall","groupName":"Hall"})"));
    first.send("add-member-to-group", jsonOf(R"({"groupId":"hall","endpoints":["e1"]})"));
    first.send("query-groups");
    PeerFrame f;
    ASSERT_TRUE(first.take("response-query-groups", f));
    bool listed = false;
    for (const auto& group : f.msg["groups"]) {
        if (group["groupId"].asString() == "hall") {
            listed = true;
            EXPECT_EQ(group["members"], jsonOf(R"(["e1"])"));
        }
    }
    EXPECT_TRUE(listed) << f.msg.toStyledString();
}

TEST(WriteOrderTest, ConcurrentMemberEditsOfOneGroupAllCount) {
    CoreHarness h;
    auto admin = h.manager("adm");
    admin->send("add-group", jsonOf(R"({"groupId":"hall","groupName":"Hall"})"));
    ASSERT_TRUE(admin->sync());
    std::vector<std::unique_ptr<Peer>> managers;
    for (int i = 0; i < kManagers; ++i) {
        managers.push_back(h.manager("m" + std::to_string(i)));
    }
    for (int i = 0; i < kManagers; ++i) {
        managers[static_cast<size_t>(i)]->send(
            "add-member-to-group",
            jsonOf(R"({"groupId":"hall","endpoints":["e)" + std::to_string(i) + "\"]}"));
    }
    for (auto& m : managers) {
        ASSERT_TRUE(m->sync());
    }
    std::optional<GroupRow> row;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.groups.find("hall", row); }));
    ASSERT_TRUE(row);
    for (int i = 0; i < kManagers; ++i) {
        EXPECT_NE(row->members.find("\"e" + std::to_string(i) + "\""), std::string::npos)
            << row->members;
    }
    // The memory the listings answer from holds the same members.
    admin->send("query-groups");
    PeerFrame f;
    ASSERT_TRUE(admin->take("response-query-groups", f));
    ASSERT_EQ(f.msg["groups"].size(), 1u);
    EXPECT_EQ(f.msg["groups"][0]["members"].size(), static_cast<unsigned>(kManagers));
}

TEST(WriteOrderTest, AFailedWriteIsRefusedAndChangesNothing) {
    CoreHarness h;
    auto admin = h.manager("adm");
    admin->send("add-group", jsonOf(R"({"groupId":"g","groupName":"One"})"));
    admin->send("add-group", jsonOf(R"({"groupId":"g","groupName":"Two"})"));
    PeerFrame f;
    ASSERT_TRUE(admin->take("response-refused", f));
    EXPECT_EQ(f.msg["cmd"].asString(), "add-group");
    EXPECT_FALSE(f.msg["reason"].asString().empty());

    // Another process holds the file locked past the server's patience:
    // nothing of the rename may show, on disk or in the listing.
    DbConnection holder;
    ASSERT_TRUE(holder.open(h.docDir() + "/sonavel.db"));
    ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
    admin->send("update-group", jsonOf(R"({"groupId":"g","groupName":"Renamed"})"));
    ASSERT_TRUE(admin->take("response-refused", f, 30000));
    EXPECT_EQ(f.msg["cmd"].asString(), "update-group");
    ASSERT_TRUE(holder.exec("COMMIT"));
    admin->send("query-groups");
    ASSERT_TRUE(admin->take("response-query-groups", f));
    EXPECT_EQ(f.msg["groups"][0]["groupName"].asString(), "One");
    std::optional<GroupRow> row;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.groups.find("g", row); }));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->groupName, "One");
}

// Frames that wait behind a pending write are handled later, outside the
// connection's read; one that throws there must still cost only itself.
TEST(WriteOrderTest, ABadFrameThatWaitedCostsOnlyItself) {
    CoreHarness h;
    auto admin = h.manager("adm");
    testing::internal::CaptureStdout();
    admin->sendRaw(
        FrameClient::encode(R"({"cmd":"add-group","msg":{"groupId":"g","groupName":"G"}})") +
        FrameClient::encode(R"({"cmd":"forward-data","msg":[1,2]})") +
        FrameClient::encode(R"({"cmd":"query-groups"})"));
    PeerFrame f;
    ASSERT_TRUE(admin->take("response-query-groups", f));
    EXPECT_EQ(f.msg["groups"][0]["groupId"].asString(), "g");
    ASSERT_TRUE(admin->sync());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countText(log, "cmd err: forward-data"), 1) << log;
    auto late = h.connect("late");
    EXPECT_TRUE(late->sync());
}
