/*
 * Checks what a server in secure mode (CoreHarness built with true) lets an anonymous connection,
 * a teacher limited to group gA and an admin do. The issue helper turns one command into an
 * Outcome: after settling and clearing the peer's inbox it sends the command, waits for a round
 * trip, counts refusal lines for that command in captured stdout, and reduces the frames that came
 * back to one reply string. The tests compare such pairs against a table, check the stores after
 * refused changes, and hold the database thread to show that a limited manager whose session ended
 * before its scope was read is refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "tests/core/CoreHarness.h"

namespace {

// Refusal is read from the server log and the reply from the inbox, because some refused commands
// still answer with a normal frame, such as anonymous upload-file-start answering code=2.
struct Outcome {
    bool refused;
    std::string reply;  // the frame that came back, "" for none
};

Outcome issue(Peer& peer, const std::string& cmd, const Json::Value& msg) {
    // Broadcasts caused by other peers arrive first and are put aside.
    EXPECT_TRUE(peer.sync());
    peer.clearInbox();
    // Capture starts after the first round trip, so earlier traffic is not in the log that is
    // searched.
    testing::internal::CaptureStdout();
    peer.send(cmd, msg);
    EXPECT_TRUE(peer.sync());
    std::string log = testing::internal::GetCapturedStdout();
    // Refused only when the line for this command appears exactly once.
    Outcome out{countText(log, "refused cmd: " + cmd) == 1, ""};
    // Later frames overwrite earlier ones, so the last recognised frame is the reply;
    // update-schedule-state and unnamed frames are ignored, and the three answers that carry a
    // status become success=... or code=... so the table can compare them.
    for (const auto& f : peer.inbox()) {
        if (f.cmd == "rsp-append-account") {
            out.reply = "success=" + std::string(f.msg["success"].asBool() ? "true" : "false");
        } else if (f.cmd == "upload-file-response") {
            out.reply = "code=" + std::to_string(f.msg["code"].asInt());
        } else if (f.cmd == "response-change-password") {
            out.reply = "success=" + std::string(f.msg["success"].asBool() ? "true" : "false");
        } else if (!f.cmd.empty() && f.cmd != "update-schedule-state") {
            out.reply = f.cmd;
        }
    }
    return out;
}

}  // namespace

// Secure mode, command by command: what an anonymous connection, a manager
// limited to group gA and an admin each get. Rows run in order, anonymous,
// then the teacher, then the admin, so an admin's change counts for the rows
// after it.
TEST(LoginRequiredTest, EveryCommandAsAnonymousLimitedAndAdmin) {
    CoreHarness h(true);
    auto admin = h.manager("adm");
    for (
        const char* setup : {
            R"({"cmd":"append-account","msg":{"userName":"t","password":"83878c91171338902e0fe0fb97a8c47a","role":"teacher","groups":["gA"]}})",
            R"({"cmd":"add-group","msg":{"groupId":"gA","groupName":"A"}})",
            R"({"cmd":"add-group","msg":{"groupId":"gB","groupName":"B"}})",
            R"({"cmd":"add-member-to-group","msg":{"groupId":"gA","endpoints":["eA"]}})",
            R"({"cmd":"add-member-to-group","msg":{"groupId":"gB","endpoints":["eB"]}})",
            R"({"cmd":"add-schedule","msg":{"id":"sA","type":"notice","startTime":"23:59:00","duration":1,"repeat":0,"dest":"{\"policy\":\"to-group\",\"dst\":[\"gA\"]}","content":{"text":"a"}}})",
            R"({"cmd":"add-schedule","msg":{"id":"sB","type":"notice","startTime":"23:59:00","duration":1,"repeat":0,"dest":"{\"policy\":\"to-group\",\"dst\":[\"gB\"]}","content":{"text":"b"}}})",
        }) {
        Json::Value frame = jsonOf(setup);
        admin->send(frame["cmd"].asString(), frame["msg"]);
    }
    // The teacher account must be stored before the teacher logs in.
    ASSERT_TRUE(admin->sync());
    auto anonymous = h.connect("anon");
    auto teacher = h.manager("tch", "t", kUserDigest);

    // Each dest value is a JSON string that itself holds JSON, hence the escaped quotes.
    const std::string toGroupA = R"("dest":"{\"policy\":\"to-group\",\"dst\":[\"gA\"]}")";
    const std::string toGroupB = R"("dest":"{\"policy\":\"to-group\",\"dst\":[\"gB\"]}")";
    const std::string toEndpointA = R"("dest":"{\"policy\":\"to-target\",\"dst\":[\"eA\"]}")";
    const std::string toAll = R"("dest":"{\"policy\":\"to-all\"}")";
    // For example, schedule("tA", toGroupA) yields the body of a notice schedule tA aimed at group
    // gA.
    auto schedule = [](const std::string& id, const std::string& dest) {
        return R"({"id":")" + id +
               R"(","type":"notice","startTime":"23:59:00","duration":1,"repeat":0,)" + dest +
               R"(,"content":{"text":"x"}})";
    };
    struct Case {
        std::string cmd;
        std::string msg;
        std::string anonymous;  // the reply each gets; "" none
        std::string teacher;
        std::string admin;
        // Judged apart from the reply: the teacher's update-group on gA answers nothing and is not
        // refused, while its append-account is refused yet still answers success=false.
        bool teacherRefused;
    };
    const std::string refused = "response-refused";
    // For the teacher, schedules aimed at gA or at its endpoint eA pass while those aimed at gB or
    // at everyone are refused; group commands differ one by one, so adding members to gA is
    // refused while removing from it is not.
    const Case cases[] = {
        {"query-endpoints", "{}", refused, "response-query-endpoints", "response-query-endpoints",
         false},
        {"query-groups", "{}", refused, "response-query-groups", "response-query-groups", false},
        {"add-group", R"({"groupId":"gC","groupName":"C"})", refused, refused, "", true},
        {"update-group", R"({"groupId":"gA","groupName":"A2"})", refused, "", "", false},
        {"update-group", R"({"groupId":"gB","groupName":"B2"})", refused, refused, "", true},
        {"add-member-to-group", R"({"groupId":"gA","endpoints":["eX"]})", refused, refused, "",
         true},
        {"del-member-from-group", R"({"groupId":"gB","endpoints":["nobody"]})", refused, refused,
         "", true},
        {"del-member-from-group", R"({"groupId":"gA","endpoints":["nobody"]})", refused, "", "",
         false},
        {"remove-endpoints", R"({"endpoints":["eZ"]})", refused, refused, "", true},
        {"add-schedule", schedule("tA", toGroupA), refused, "response-add-schedule",
         "response-add-schedule", false},
        {"add-schedule", schedule("tE", toEndpointA), refused, "response-add-schedule",
         "response-add-schedule", false},
        {"add-schedule", schedule("tB", toGroupB), refused, refused, "response-add-schedule", true},
        {"add-schedule", schedule("tAll", toAll), refused, refused, "response-add-schedule", true},
        {"stop-schedule", R"({"id":"sB"})", refused, refused, "stop-schedule", true},
        {"stop-schedule", R"({"id":"sA"})", refused, "stop-schedule", "stop-schedule", false},
        {"delete-schedule", R"({"id":"sB"})", refused, refused, "response-delete-schedule", true},
        // Told to everyone but the asker.
        {"stop-notice", "{}", refused, refused, "", true},
        {"stop-notice", "{}", refused, "", "", false},
        {"upload-file-start", R"({"fileName":"a.bin","md5":"X"})", "code=2", "code=0", "code=0",
         false},
        {"upload-file-data", "{}", "code=2", "code=0", "code=0", false},
        {"upload-file-terminate", "{}", refused, "", "", false},
        {"upload-file-end", "{}", "code=2", "code=2", "code=2", false},
        {"forward-data",
         R"({"cmd":"hello","msg":{},"dataFlow":"{\"policy\":\"to-target\",\"dst\":[\"nobody\"]}"})",
         refused, "", "", false},
        {"query-account", "{}", refused, refused, "response-account", true},
        {"append-account",
         R"({"userName":"x","password":"83878c91171338902e0fe0fb97a8c47a","role":"r"})",
         "success=false", "success=false", "success=true", true},
        {"modify-account", R"({"userName":"x","groups":["g"]})", refused, refused, "", true},
        {"remove-account", R"({"userName":"x"})", refused, refused, "", true},
        {"change-password",
         R"({"password":"00000000000000000000000000000000","newPassword":"83878c91171338902e0fe0fb97a8c47a"})",
         "success=false", "success=false", "success=false", false},
        {"clear-groups", "{}", refused, refused, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.msg);
        Outcome a = issue(*anonymous, c.cmd, jsonOf(c.msg));
        EXPECT_TRUE(a.refused);
        EXPECT_EQ(a.reply, c.anonymous);
        Outcome t = issue(*teacher, c.cmd, jsonOf(c.msg));
        EXPECT_EQ(t.refused, c.teacherRefused);
        EXPECT_EQ(t.reply, c.teacher);
        Outcome m = issue(*admin, c.cmd, jsonOf(c.msg));
        EXPECT_FALSE(m.refused);
        EXPECT_EQ(m.reply, c.admin);
    }
}

TEST(LoginRequiredTest, RefusedCommandsChangeNothingAndOpenOnesStayOpen) {
    CoreHarness h(true);
    auto anonymous = h.connect("anon");
    // One body carries the fields of all three commands, so none of them can fail for lack of a
    // field.
    for (const char* cmd : {"add-group", "append-account", "remove-account"}) {
        anonymous->send(cmd, jsonOf(R"({"groupId":"g","groupName":"G","userName":"admin"})"));
    }
    ASSERT_TRUE(anonymous->sync());
    std::vector<GroupRow> groups;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.groups.all(groups); }));
    EXPECT_EQ(groups.size(), 0u);
    std::vector<AccountRow> accounts;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.accounts.all(accounts); }));
    // Only the account present at start remains; the anonymous append and removal left no trace.
    EXPECT_EQ(accounts.size(), 1u);

    // Log-ins and endpoint traffic need no manager.
    auto admin = h.manager("adm");
    auto dev = h.endpoint("d1");
    dev->send("forward-data-to-manager", jsonOf(R"({"cmd":"hello"})"));
    dev->send("update-information", jsonOf("{}"));
    PeerFrame f;
    // The forwarded data reaches the admin under its own command name.
    EXPECT_TRUE(admin->take("hello", f));

    // After log-out the connection is anonymous again.
    admin->send("manager-logout");
    // issue's first round trip makes sure the log-out was handled before query-groups is sent.
    Outcome out = issue(*admin, "query-groups", jsonOf("{}"));
    EXPECT_TRUE(out.refused);
}

// A connection that takes a logged-in manager's id does not inherit its rights.
TEST(LoginRequiredTest, RightsBelongToTheConnectionNotTheId) {
    CoreHarness h(true);
    auto admin = h.manager("adm");
    auto impostor = h.connect("adm");
    Outcome out = issue(*impostor, "query-account", jsonOf("{}"));
    EXPECT_TRUE(out.refused);
    EXPECT_EQ(out.reply, "response-refused");
}

// A limited manager's scope is judged again after a database read; if its
// connection ended meanwhile, the command covers nothing rather than
// everything.
TEST(LoginRequiredTest, ScopeJudgedAfterTheSessionEndedCoversNothing) {
    CoreHarness h(true);
    auto admin = h.manager("adm");
    admin->send("append-account", jsonOf(R"({"userName":"t","password":")" + kUserDigest +
                                         R"(","role":"teacher","groups":["gA"]})"));
    admin->send("add-schedule",
                jsonOf(R"({"id":"sB","type":"notice","startTime":"23:59:00","duration":1,)"
                       R"("repeat":0,"dest":"{\"policy\":\"to-all\"}","content":{"text":"b"}})"));
    ASSERT_TRUE(admin->sync());
    auto teacher = h.manager("tch", "t", kUserDigest);
    // The server's log line for this teacher's disconnect, built from the peer's local address,
    // marks when the close was noticed.
    const std::string teacherEnd = "manager t (" + teacher->address() + ") disconnected";

    // The database thread waits, so the scope read waits behind it.
    std::promise<void> release;
    std::promise<void> blocked;
    // h.stored runs the callback on the database thread; it signals blocked and then holds that
    // thread until release is set.
    std::thread blocker([&] {
        h.stored([&](Stores&) {
            blocked.set_value();
            release.get_future().wait();
            return true;
        });
    });
    // Until blocked is set the database thread may still be free, and the scope read could finish
    // before the close.
    blocked.get_future().wait();
    testing::internal::CaptureStdout();
    // Read before the end of the stream, so it is routed before the close.
    teacher->send("delete-schedule", jsonOf(R"({"id":"sB"})"));
    teacher->close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string log;
    // Each admin round trip is expected to be answered while the database thread is held and gives
    // a point to drain captured stdout; the loop stops once the disconnect is logged or 20 seconds
    // pass.
    while (countText(log, teacherEnd) == 0 && std::chrono::steady_clock::now() < deadline) {
        admin->send("query-groups");
        PeerFrame f;
        EXPECT_TRUE(admin->take("response-query-groups", f));
        log += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    // Only now can the teacher's scope read finish, after its session has ended.
    release.set_value();
    blocker.join();
    EXPECT_TRUE(admin->sync());
    log += testing::internal::GetCapturedStdout();
    EXPECT_EQ(countText(log, teacherEnd), 1) << log;
    // The delete is refused once and sB is still stored, so the ended session's scope covered
    // nothing.
    EXPECT_EQ(countText(log, "refused cmd: delete-schedule"), 1) << log;
    std::optional<ScheduleRow> row;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.schedules.find("sB", row); }));
    EXPECT_TRUE(row.has_value());
}
