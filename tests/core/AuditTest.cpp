// The audit trail: a change done by a manager leaves exactly one "audit:"
// line naming the account, its address, the command and its key fields;
// listings, refusals and failed writes leave none (refusals and failures
// say who and why instead), and no password shows.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/Md5.h"
#include "tests/core/CoreHarness.h"

namespace {

// What one command logged, once every reply to it has come.
std::string logOf(Peer& peer, const std::string& cmd, const std::string& msg,
                  const std::string& binary) {
    EXPECT_TRUE(peer.sync());
    testing::internal::CaptureStdout();
    peer.send(cmd, jsonOf(msg), binary);
    EXPECT_TRUE(peer.sync());
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(AuditTest, OneLinePerDoneChangeAndNoneOtherwise) {
    CoreHarness h(true);
    auto admin = h.manager("adm");
    admin->send("append-account", jsonOf(R"({"userName":"t","password":")" + kUserDigest +
                                         R"(","role":"teacher","groups":["gA"]})"));
    admin->send("add-schedule",
                jsonOf(R"({"id":"sB","type":"notice","startTime":"23:59:00","duration":1,)"
                       R"("repeat":0,"dest":"{\"policy\":\"to-all\"}","content":{"text":"b"}})"));
    ASSERT_TRUE(admin->sync());
    auto teacher = h.manager("tch", "t", kUserDigest);
    const std::string bytes = "audited file content";
    const std::string md5 = getMd5(bytes.data(), bytes.size());
    const std::string newDigest = "0cc175b9c0f1b6a831c399e269772661";

    struct Case {
        Peer* peer;
        std::string account;
        std::string cmd;
        std::string msg;
        std::string audit;  // what follows "<account> from <address>: "; "" for no line
        std::string binary = "";
        std::string why = "";  // the line of a refusal or failure, after the address
    };
    const Case cases[] = {
        {admin.get(), "admin", "add-group", R"({"groupId":"gA","groupName":"Floor 1"})",
         R"(add-group groupId=gA groupName="Floor 1")"},
        {admin.get(), "admin", "query-groups", "{}", ""},
        // Already there: the write fails, nothing changed.
        {admin.get(), "admin", "add-group", R"({"groupId":"gA","groupName":"again"})", "", "",
         "failed: the group could not be stored"},
        // Outside the teacher's groups: refused.
        {teacher.get(), "t", "add-group", R"({"groupId":"gZ","groupName":"Z"})", "", "",
         "refused: outside the manager's groups"},
        {admin.get(), "admin", "add-member-to-group", R"({"groupId":"gA","endpoints":["e1","e2"]})",
         "add-member-to-group groupId=gA endpoints=[e1,e2]"},
        // A peer's text cannot break the line or pass for another.
        {admin.get(), "admin", "update-group",
         R"({"groupId":"gA","groupName":"a\nb\"c\u0001\\ audit: x"})",
         R"(update-group groupId=gA groupName="a\nb\"c\x01\\ audit: x")"},
        {admin.get(), "admin", "append-account",
         R"({"userName":"x y","password":")" + kUserDigest + R"(","role":"r","groups":["gA"]})",
         R"(append-account userName="x y" role=r groups=[gA])"},
        {admin.get(), "admin", "query-account", "{}", ""},
        {admin.get(), "admin", "remove-account", R"({"userName":"x y"})",
         R"(remove-account userName="x y")"},
        {teacher.get(), "t", "add-schedule",
         R"({"id":"sA","type":"notice","startTime":"23:59:00","duration":5,"repeat":0,)"
         R"("dest":"{\"policy\":\"to-group\",\"dst\":[\"gA\"]}","content":{"text":"a"}})",
         R"(add-schedule id=sA type=notice dest="{\"policy\":\"to-group\",\"dst\":[\"gA\"]}")"
         R"( startTime="23:59:00" duration=5 repeat=0 content="{\"text\":\"a\"}")"},
        {teacher.get(), "t", "query-schedule", "{}", ""},
        // The teacher's scope is read from the database first: still one line.
        {teacher.get(), "t", "stop-schedule", R"({"id":"sA"})", "stop-schedule id=sA"},
        {teacher.get(), "t", "delete-schedule", R"({"id":"sB"})", ""},
        {teacher.get(), "t", "delete-schedule", R"({"id":"sA"})", "delete-schedule id=sA"},
        {teacher.get(), "t", "change-password",
         R"({"password":")" + newDigest + R"(","newPassword":")" + newDigest + R"("})", ""},
        {teacher.get(), "t", "change-password",
         R"({"password":")" + kUserDigest + R"(","newPassword":")" + newDigest + R"("})",
         "change-password"},
        // The file takes its name only at the end.
        {teacher.get(), "t", "upload-file-start", R"({"fileName":"a.bin","md5":")" + md5 + R"("})",
         ""},
        {teacher.get(), "t", "upload-file-data", "{}", "", bytes},
        {teacher.get(), "t", "upload-file-end", "{}", "upload-file-end fileName=a.bin"},
        // Known content placed under a second name at once.
        {teacher.get(), "t", "upload-file-start", R"({"fileName":"b.bin","md5":")" + md5 + R"("})",
         "upload-file-start fileName=b.bin"},
        {teacher.get(), "t", "upload-file-start", R"({"fileName":"b.bin","md5":")" + md5 + R"("})",
         ""},
        {teacher.get(), "t", "delete-file", R"({"fileName":"b.bin"})", "", "",
         "refused: not allowed on this connection"},
        {admin.get(), "admin", "delete-file", R"({"fileName":"b.bin"})",
         "delete-file fileName=b.bin"},
        {admin.get(), "admin", "delete-file", R"({"fileName":"b.bin"})", "", "",
         "refused: no such file"},
        {teacher.get(), "t", "query-files", "{}", ""},
        {admin.get(), "admin", "clear-groups", "{}", "clear-groups"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd + " " + c.msg);
        const std::string log = logOf(*c.peer, c.cmd, c.msg, c.binary);
        const std::string line =
            "INFO audit: " + c.account + " from " + c.peer->address() + ": " + c.audit + "\n";
        EXPECT_EQ(countText(log, "INFO audit: "), c.audit.empty() ? 0 : 1) << log;
        if (!c.audit.empty()) {
            EXPECT_EQ(countText(log, line), 1) << log;
        }
        if (!c.why.empty()) {
            EXPECT_EQ(countText(log, c.cmd + " by " + c.account + " from " + c.peer->address() +
                                         " " + c.why + "\n"),
                      1)
                << log;
        }
        EXPECT_EQ(countText(log, kUserDigest), 0) << log;
        EXPECT_EQ(countText(log, newDigest), 0) << log;
    }
}

// Open mode: a connection that never logged in is named as such.
TEST(AuditTest, OpenModeNamesAConnectionWithoutLogIn) {
    CoreHarness h(false);
    auto peer = h.connect("ctl");
    const std::string log = logOf(*peer, "add-group", R"({"groupId":"g1","groupName":"G"})", "");
    EXPECT_EQ(countText(log, "audit: (not logged in) from " + peer->address() +
                                 ": add-group groupId=g1 groupName=G\n"),
              1)
        << log;
}

// Log-ins and ends of sessions in words a person reads, beside the terse lines.
TEST(AuditTest, LogInAndDisconnectLinesNameTheAccountAndAddress) {
    CoreHarness h(true);
    testing::internal::CaptureStdout();
    auto admin = h.manager("adm");
    auto other = h.connect("other");
    other->send("manager-login",
                jsonOf(R"({"userName":"admin","password":"0cc175b9c0f1b6a831c399e269772661"})"));
    PeerFrame reply;
    EXPECT_TRUE(other->take("response-manager-login", reply));
    const std::string otherAddress = other->address();
    const std::string adminAddress = admin->address();
    admin->close();
    other->close();
    // The server sees both ends soon; a later connection's round trips pace
    // the wait.
    auto last = h.connect("");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool seen = false;
    std::string log;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(last->sync());
        log += testing::internal::GetCapturedStdout();
        seen = countText(log, "manager admin (" + adminAddress + ") disconnected") == 1 &&
               countText(log, "connection other (" + otherAddress + ")") == 1;
        testing::internal::CaptureStdout();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log += testing::internal::GetCapturedStdout();
    EXPECT_TRUE(seen) << log;
    EXPECT_EQ(countText(log, "manager admin logged in from " + adminAddress + "\n"), 1) << log;
    EXPECT_EQ(
        countText(log, "log-in refused for admin from " + otherAddress + ": wrong password\n"), 1)
        << log;
}
