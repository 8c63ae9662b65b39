/*
 * Drives a running server through CoreHarness peers and checks the captured stdout log with
 * countText. The tests cover malformed message shapes sent to every command, odd bytes stored and
 * read back before and after a restart, a clean second start on a used database, refusal to start
 * without the database, and unknown commands that are only logged. Most checks read replies taken
 * from a peer's inbox. Some read rows straight from the stores through h.stored.
 */
#include <gtest/gtest.h>

#include <optional>

#include <set>
#include <stdexcept>

#include "common/Md5.h"
#include "tests/core/CoreHarness.h"

// Every command with fields of every wrong shape: each request is logged and
// read as absent, and the server keeps serving.
TEST(RobustnessTest, WrongShapesLeaveTheServerServing) {
    // Group g1 is created before the flood so the end of the test can check that no malformed add,
    // delete or update damaged it.
    CoreHarness h;
    auto admin = h.manager("adm");
    admin->send("add-group", jsonOf(R"({"groupId":"g1","groupName":"One"})"));
    ASSERT_TRUE(admin->sync());
    const char* commands[] = {
        "forward-data-to-manager",
        "manager-login",
        "endpoint-login",
        "query-endpoints",
        "remove-endpoints",
        "query-groups",
        "add-member-to-group",
        "del-member-from-group",
        "add-group",
        "del-group",
        "update-group",
        "upload-file-start",
        "upload-file-data",
        "upload-file-end",
        "query-account",
        "append-account",
        "remove-account",
        "modify-account",
    };
    // The first three shapes are not objects. The fourth gives a wrong-typed value to every field
    // these commands read. The last two mix wrong containers, a fractional size and arrays holding
    // objects.
    const char* shapes[] = {
        R"([1,2,3])",
        R"("just text")",
        R"(42)",
        R"({"cmd":{},"userName":[1],"password":{"a":1},"devName":[],"endpoints":"d1",)"
        R"("groupId":["g1"],"groupName":{},"fileName":[],"md5":{},"md5_front":[],)"
        R"("md5_back":{},"size":"12","role":[],"groups":{"a":"b"}})",
        R"({"endpoints":{"a":1},"groups":"g1","size":[1],"fileName":{"x":1}})",
        R"({"endpoints":[{"a":1},["x"]],"groups":[{}],"size":1.5,"md5_front":"a","md5_back":"b"})",
    };
    // Commands that read no field notice only a msg that is not an object.
    const std::set<std::string> readNothing = {
        "query-endpoints", "query-groups", "upload-file-data", "upload-file-end", "query-account"};
    // Each command and shape pair gets its own connection: 18 commands times 6 shapes make 108
    // frames.
    for (const char* cmd : commands) {
        for (size_t i = 0; i < std::size(shapes); ++i) {
            const char* shape = shapes[i];
            SCOPED_TRACE(std::string(cmd) + " " + shape);
            auto peer = h.connect("wrong");
            testing::internal::CaptureStdout();
            peer->send(cmd, jsonOf(shape));
            bool alive = peer->sync();
            // The captured log is taken before the ASSERT. A failing ASSERT returns from the test
            // and would otherwise leave stdout captured.
            std::string log = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(alive);
            // Only lines naming this command are counted. Lines logged for other commands do not
            // count here.
            const int logged = countText(log, std::string("bad field: ") + cmd);
            // An account needs a password digest: without one it is refused
            // at the door, before any field is read.
            if (i >= 3 && std::string(cmd) == "append-account") {
                // For append-account with an object msg, the expected line is the password refusal
                // instead of a bad-field line.
                EXPECT_EQ(countText(log, "bad text: append-account, password"), 1) << log;
            } else if (i < 3 || (i == 3 && !readNothing.count(cmd))) {
                // A non-object msg logs exactly once for every command. The fourth shape also logs
                // once, except for commands that read no field.
                EXPECT_EQ(logged, 1) << log;
            } else {
                // The later shapes may or may not touch a field the command reads, so at most one
                // line is required.
                EXPECT_LE(logged, 1) << log;
            }
        }
    }
    // Group g1 survived every malformed edit, and the admin is still served.
    ASSERT_TRUE(admin->sync());
    // Earlier frames are dropped so that take finds the reply to this query.
    admin->clearInbox();
    admin->send("query-groups");
    PeerFrame f;
    ASSERT_TRUE(admin->take("response-query-groups", f));
    bool found = false;
    // g1 must still be listed with its original name "One".
    for (const auto& g : f.msg["groups"]) {
        found = found || (g["groupId"] == "g1" && g["groupName"] == "One");
    }
    EXPECT_TRUE(found) << f.msg;
}

// Quotes, statement text and odd bytes in every kind of value come back exactly.
TEST(RobustnessTest, OddValuesAreStoredAndReadBackExactly) {
    // The NUL value is built with an explicit length of 10 so it keeps the text after the NUL.
    const std::string odd[] = {
        "o'brien",      "'); drop table account; --",   "\" \\ %s %d %lld",
        "naïve 端末 ✓", std::string("nul\0inside", 10), "tab\tline\nfeed",
    };
    CoreHarness h;
    auto admin = h.manager("adm");
    int n = 0;
    for (const auto& value : odd) {
        SCOPED_TRACE(n);
        // The tag makes ids unique across values, while names and roles keep the raw value. For
        // example, "o'brien" becomes the user "o'brien1".
        const std::string tag = std::to_string(++n);
        // Account: every column, and a log-in with it.
        Json::Value acct;
        acct["userName"] = value + tag;
        acct["password"] = getMd5(value.data(), value.size());
        acct["role"] = value;
        acct["groups"].append(value);
        admin->send("append-account", acct);
        PeerFrame f;
        ASSERT_TRUE(admin->take("rsp-append-account", f));
        EXPECT_TRUE(f.msg["success"].asBool());
        std::optional<AccountRow> account;
        // The row is read from the stores, so the check covers what was written, not only what was
        // echoed back.
        ASSERT_TRUE(h.stored([&](Stores& s) { return s.accounts.find(value + tag, account); }));
        ASSERT_TRUE(account);
        EXPECT_EQ(account->password, getMd5(value.data(), value.size()));
        EXPECT_EQ(account->role, value);
        // One group is stored as its id followed by a comma.
        EXPECT_EQ(account->groups, value + ",");
        auto user = h.connect("u" + tag);
        Json::Value login;
        login["userName"] = value + tag;
        login["password"] = getMd5(value.data(), value.size());
        // Logging in with the odd name and its digest must succeed (err 0) and return the stored
        // role unchanged.
        user->send("manager-login", login);
        ASSERT_TRUE(user->take("response-manager-login", f));
        EXPECT_EQ(f.msg["err"].asInt(), 0);
        EXPECT_EQ(f.msg["role"].asString(), value);

        // Group and endpoint: ids, names and member texts.
        Json::Value group;
        group["groupId"] = value + tag;
        group["groupName"] = value;
        admin->send("add-group", group);
        // The endpoint connects under value+tag. notify-connected must report that same devId, and
        // the stored row must keep the raw devName.
        auto dev = h.connect(value + tag);
        Json::Value devLogin;
        devLogin["devName"] = value;
        dev->send("endpoint-login", devLogin);
        ASSERT_TRUE(dev->take("notify-connected", f));
        EXPECT_EQ(f.msg["devId"].asString(), value + tag);
        Json::Value members;
        members["groupId"] = value + tag;
        members["endpoints"].append(value + tag);
        admin->send("add-member-to-group", members);
        ASSERT_TRUE(admin->sync());
        std::vector<EndpointRow> endpoints;
        ASSERT_TRUE(h.stored([&](Stores& s) { return s.endpoints.all(endpoints); }));
        bool found = false;
        for (const auto& row : endpoints) {
            if (row.devId == value + tag) {
                found = true;
                EXPECT_EQ(row.devName, value);
            }
        }
        EXPECT_TRUE(found) << value;
    }
    // The admin peer is dropped before the restart and a new one is made after it, so the listing
    // comes from stored data.
    admin.reset();
    h.restart();
    admin = h.manager("adm");
    admin->send("query-groups");
    PeerFrame f;
    ASSERT_TRUE(admin->take("response-query-groups", f));
    ASSERT_EQ(f.msg["groups"].size(), std::size(odd));
    n = 0;
    for (const auto& value : odd) {
        const std::string tag = std::to_string(++n);
        // Indexing by n-1 relies on the listing returning groups in the order they were added.
        const Json::Value& g = f.msg["groups"][n - 1];
        EXPECT_EQ(g["groupId"].asString(), value + tag);
        EXPECT_EQ(g["groupName"].asString(), value);
        ASSERT_EQ(g["members"].size(), 1u);
        EXPECT_EQ(g["members"][0].asString(), value + tag);
    }
}

// Fills every table and changes the admin's password, then restarts. The second start must not log
// any failed statement, existing table or unique-constraint text.
TEST(RobustnessTest, SecondStartLogsNoFailedStatements) {
    CoreHarness h;
    // A database in use: every table has rows, the admin's password changed.
    auto admin = h.manager("adm");
    for (
        const char* frame : {
            R"({"cmd":"append-account","msg":{"userName":"t","password":"83878c91171338902e0fe0fb97a8c47a","role":"teacher","groups":["g"]}})",
            R"({"cmd":"add-group","msg":{"groupId":"g","groupName":"G"}})",
            R"({"cmd":"add-schedule","msg":{"id":"s","type":"notice","startTime":"23:59:00","duration":1,"repeat":254,"dest":"{\"policy\":\"to-all\"}","content":{"text":"a"}}})",
            R"({"cmd":"stop-schedule","msg":{"id":"s"}})",
            R"({"cmd":"change-password","msg":{"password":"0f3d58864d5e607b8809696a25dd9bf1","newPassword":"83878c91171338902e0fe0fb97a8c47a"}})",
        }) {
        // Each frame holds a cmd and a msg. They are split and the msg is sent under that cmd.
        const Json::Value f = jsonOf(frame);
        admin->send(f["cmd"].asString(), f["msg"]);
    }
    ASSERT_TRUE(admin->sync());
    // Connecting an endpoint also puts a row in the endpoint table.
    h.endpoint("e1");
    admin.reset();
    testing::internal::CaptureStdout();
    h.restart();
    // The admin's password was changed, so the name and digest are passed explicitly.
    admin = h.manager("adm", "admin", kUserDigest);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countText(log, "exec sql failed"), 0) << log;
    // This broader count also catches any failure line the first pattern misses.
    EXPECT_EQ(countText(log, "failed"), 0) << log;
    EXPECT_EQ(countText(log, "already exists"), 0) << log;
    EXPECT_EQ(countText(log, "UNIQUE"), 0) << log;
}

TEST(RobustnessTest, ServerWithoutItsDatabaseDoesNotStart) {
    TempDir dir;
    ServerConfig config;
    // docDir names a folder that does not exist, so the database cannot be opened.
    config.docDir = dir.file("missing");
    testing::internal::CaptureStdout();
    // Building the server must throw std::runtime_error. EXPECT_THROW does not return from the
    // test, so the capture is still ended below.
    EXPECT_THROW(SonavelServer server(config), std::runtime_error);
    const std::string log = testing::internal::GetCapturedStdout();
    // The log line must name the full database path under docDir.
    EXPECT_NE(log.find("database open failed: " + config.docDir + "/sonavel.db"), std::string::npos)
        << log;
}

TEST(RobustnessTest, UnknownCommandsAreOnlyLogged) {
    CoreHarness h;
    auto admin = h.manager("adm");
    // Command names are case-sensitive: capitalised forms of known commands count as unknown.
    for (const char* cmd : {"no-such-cmd", "Query-Account", "Add-Schedule"}) {
        testing::internal::CaptureStdout();
        admin->send(cmd, jsonOf(R"({"x":1})"));
        ASSERT_TRUE(admin->sync());
        std::string log = testing::internal::GetCapturedStdout();
        // Each unknown command logs exactly one "unhandled cmd" line, and nothing reaches the
        // admin's inbox.
        EXPECT_EQ(countText(log, std::string("unhandled cmd: ") + cmd), 1) << log;
        EXPECT_EQ(admin->inbox().size(), 0u);
    }
}
