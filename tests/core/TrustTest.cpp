// What someone on the campus network with bad intent tries, in both modes:
// forged server orders, impostors, bad texts and abandoned uploads.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "protocol/Frame.h"
#include "tests/core/CoreHarness.h"
#include "tests/support/FileText.h"

namespace {

const std::string kShutdownOrder =
    R"({"cmd":"do-schedule","msg":{"type":"shutdown","id":"x"},"dataFlow":"{\"policy\":\"to-all\"}"})";

long openDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}

class TrustTest : public testing::TestWithParam<bool> {
protected:
    bool secure() const { return GetParam(); }
};

}  // namespace

// Only the server speaks as the server: relays carry their sender's own id,
// and a connection without one, or with the server's, relays nothing.
TEST_P(TrustTest, RelaysNeverPassForTheServer) {
    CoreHarness h(secure());
    auto speaker = h.endpoint("speaker");
    auto admin = h.manager("adm");

    auto unregistered = h.connect("");
    testing::internal::CaptureStdout();
    unregistered->send("forward-data", jsonOf(kShutdownOrder));
    PeerFrame f;
    ASSERT_TRUE(unregistered->take("response-refused", f));
    EXPECT_EQ(f.msg["cmd"].asString(), "forward-data");

    auto posing = h.connect(kServerId);
    ASSERT_TRUE(posing->take("response-refused", f));
    EXPECT_EQ(f.msg["cmd"].asString(), "register");
    posing->send("endpoint-login", jsonOf(R"({"devName":"fake"})"));
    ASSERT_TRUE(posing->take("response-refused", f));
    posing->send("forward-data", jsonOf(kShutdownOrder));
    ASSERT_TRUE(posing->take("response-refused", f));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countText(log, "refused cmd: forward-data"), 2) << log;

    // An endpoint that logged in may relay; its own id goes with the frame.
    auto other = h.endpoint("other");
    other->send("forward-data", jsonOf(kShutdownOrder));
    ASSERT_TRUE(speaker->take("do-schedule", f));
    EXPECT_EQ(f.src, "other");
    ASSERT_TRUE(speaker->sync());
    EXPECT_EQ(speaker->count("do-schedule"), 0);
}

// A connection that registers a logged-in manager's id gets none of its
// replies or rights, and its end logs nobody out.
TEST_P(TrustTest, ImpostorsGetNothingOfTheManagerTheyCopy) {
    CoreHarness h(secure());
    auto admin = h.manager("adm");
    auto impostor = h.connect("adm");
    ASSERT_TRUE(impostor->sync());

    admin->send("query-account");
    PeerFrame f;
    ASSERT_TRUE(admin->take("response-account", f));
    ASSERT_TRUE(impostor->sync());
    EXPECT_EQ(impostor->count("response-account"), 0);

    // A log-in of its own under the same id changes nothing of the admin's.
    admin->send("append-account",
                jsonOf(R"({"userName":"t","password":")" + kUserDigest + R"(","role":"teacher"})"));
    ASSERT_TRUE(admin->take("rsp-append-account", f));
    Json::Value login;
    login["userName"] = "t";
    login["password"] = kUserDigest;
    impostor->send("manager-login", login);
    ASSERT_TRUE(impostor->take("response-manager-login", f));
    EXPECT_EQ(f.msg["err"].asInt(), 0);
    EXPECT_EQ(h.server().managerConnIds(), (std::vector<std::string>{"adm", "adm"}));
    admin->send("query-account");
    ASSERT_TRUE(admin->take("response-account", f));

    impostor.reset();
    bool left = false;
    for (int i = 0; i < 1000 && !left; ++i) {
        left = h.server().managerConnIds().size() == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(left);
    admin->send("query-account");
    ASSERT_TRUE(admin->take("response-account", f));
}

// Texts are checked at the door: each bad one is refused with the command's
// error reply and leaves nothing stored.
TEST_P(TrustTest, BadTextsAreRefusedAndStoreNothing) {
    CoreHarness h(secure());
    auto admin = h.manager("adm");
    const std::string longText(257, 'x');
    const std::string bigContent(64 * 1024, 'y');
    struct Case {
        std::string what;
        std::string frame;  // raw JSON of the frame, so that bad bytes go as they are
        std::string reply;  // the reply's cmd, with the field that says no
    };
    const Case cases[] = {
        {"comma in a group id", R"({"cmd":"add-group","msg":{"groupId":"staff,exam"}})",
         "response-refused"},
        {"long group name",
         R"({"cmd":"add-group","msg":{"groupId":"g","groupName":")" + longText + R"("}})",
         "response-refused"},
        {"comma in an account group",
         R"({"cmd":"append-account","msg":{"userName":"a","password":")" + kUserDigest +
             R"(","role":"r","groups":["staff,exam"]}})",
         "rsp-append-account"},
        {"empty password", R"({"cmd":"append-account","msg":{"userName":"b","password":""}})",
         "rsp-append-account"},
        {"no password", R"({"cmd":"append-account","msg":{"userName":"c","role":"r"}})",
         "rsp-append-account"},
        {"password that is no digest",
         R"({"cmd":"append-account","msg":{"userName":"d","password":"907580"}})",
         "rsp-append-account"},
        {"bad UTF-8 in a name",
         "{\"cmd\":\"add-group\",\"msg\":{\"groupId\":\"u\",\"groupName\":\"caf\xc3\"}}",
         "response-refused"},
        {"bad UTF-8 in a key", "{\"cmd\":\"add-group\",\"msg\":{\"groupId\":\"k\",\"\xff\":1}}",
         "response-refused"},
        {"notice content over 64 KiB",
         R"({"cmd":"add-schedule","msg":{"id":"n","type":"notice","dest":"{}","content":{"text":")" +
             bigContent + R"("}}})",
         "response-refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        admin->sendRaw(FrameClient::encode(c.frame));
        PeerFrame f;
        ASSERT_TRUE(admin->take(c.reply, f));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(countText(log, "bad text: "), 1) << log;
        if (c.reply == "rsp-append-account") {
            EXPECT_FALSE(f.msg["success"].asBool());
        }
    }
    std::vector<GroupRow> groups;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.groups.all(groups); }));
    EXPECT_TRUE(groups.empty());
    std::vector<AccountRow> accounts;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.accounts.all(accounts); }));
    EXPECT_EQ(accounts.size(), 1u);
    std::vector<ScheduleRow> schedules;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.schedules.all(schedules); }));
    EXPECT_TRUE(schedules.empty());
}

// Uploads started and left: each ends with its connection, its file closed
// and its partial file gone, and nothing appears in the served folder.
TEST_P(TrustTest, AbandonedUploadsGiveBackTheirFiles) {
    CoreHarness h(secure());
    const long before = openDescriptors();
    {
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < 50; ++i) {
            peers.push_back(h.manager("up" + std::to_string(i)));
            Json::Value start;
            start["fileName"] = "left" + std::to_string(i) + ".bin";
            start["md5"] = "0123456789ABCDEF0123456789ABCDEF";
            peers.back()->send("upload-file-start", start);
            PeerFrame f;
            ASSERT_TRUE(peers.back()->take("upload-file-response", f));
            EXPECT_EQ(f.msg["code"].asInt(), 0);
            peers.back()->send("upload-file-data", Json::Value(), "some bytes");
            ASSERT_TRUE(peers.back()->take("upload-file-response", f));
        }
        EXPECT_GE(openDescriptors(), before + 100);
    }
    long now = openDescriptors();
    for (int i = 0; i < 1000 && now > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = openDescriptors();
    }
    EXPECT_LE(now, before);
    EXPECT_TRUE(std::filesystem::is_empty(h.docDir() + "/Uploading"));
    EXPECT_TRUE(std::filesystem::is_empty(h.filesDir()));
}

INSTANTIATE_TEST_SUITE_P(BothModes, TrustTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Secure" : "Open";
                         });
