// The console's file commands: the listing shows the plain files of the
// Files folder with their sizes, dates, served paths and the schedules that
// still name them; deleting is for admins and never breaks a schedule.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "common/Md5.h"
#include "tests/core/CoreHarness.h"
#include "tests/support/FileText.h"

namespace fs = std::filesystem;

namespace {

// Returns the files member of the reply. The first test shows it is null when the Files folder is
// empty.
Json::Value listing(Peer& peer) {
    peer.send("query-files");
    PeerFrame reply;
    EXPECT_TRUE(peer.take("response-query-files", reply));
    return reply.msg["files"];
}

// A schedule row that never comes due (no day in its mask), so that the
// runner leaves it as it is.
void storeAudioSchedule(CoreHarness& h, const std::string& id, const std::string& file,
                        const std::string& state) {
    // The row is written straight into the store, not through a command, so its state and content
    // are exactly what the test sets. Its content names the file as a JSON object.
    ScheduleRow row;
    row.scheduleId = id;
    row.scheduleType = "audio";
    row.content = R"({"file":")" + file + R"("})";
    row.createTime = "2026-1-1 8:0:0";
    row.startTime = "23:59:0";
    row.duration = 5;
    row.state = state;
    row.target = R"({"policy":"to-all"})";
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.schedules.add(row); }));
}

void setModified(const std::string& path, time_t when) {
    // Sets both the access time and the modified time to the same value.
    const utimbuf times{when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

std::string localText(time_t when) {
    std::tm tm{};
    // localtime_r uses the test process's time zone, so the expected text matches the server only
    // when both run in the same zone.
    localtime_r(&when, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

int uploadCode(Peer& peer) {
    PeerFrame f;
    EXPECT_TRUE(peer.take("upload-file-response", f));
    // A reply without a code reads as -1. A missing code therefore can't pass as 0, which means
    // success.
    return f.msg.get("code", -1).asInt();
}

// Start, data and end each have to answer 0. The md5 comes from the same bytes that are sent.
void upload(Peer& peer, const std::string& name, const std::string& bytes) {
    Json::Value start;
    start["fileName"] = name;
    start["md5"] = getMd5(bytes.data(), bytes.size());
    peer.send("upload-file-start", start);
    ASSERT_EQ(uploadCode(peer), 0);
    peer.send("upload-file-data", Json::Value(), bytes);
    ASSERT_EQ(uploadCode(peer), 0);
    peer.send("upload-file-end");
    ASSERT_EQ(uploadCode(peer), 0);
}

}  // namespace

TEST(FileCommandsTest, ListingShowsPlainFilesWithSizesDatesPathsAndUse) {
    CoreHarness h;
    auto manager = h.connect("ctl");
    EXPECT_TRUE(listing(*manager).isNull());

    const std::string files = h.filesDir();
    writeFile(files + "/bell.wav", std::string(1234, 'x'));
    writeFile(files + "/empty.wav", "");
    // The name holds a space, the two UTF-8 bytes of é, and % # ?, so its url has to escape each
    // of them: %20, %C3%A9, %25, %23 and %3F.
    writeFile(files + "/a b\xC3\xA9%#?.mp3", "abc");
    setModified(files + "/bell.wav", 1700000000);
    // A folder, a symlink to a listed file, and a symlink whose target does not exist. None of
    // them is expected in the listing of three files.
    fs::create_directory(files + "/folder");
    fs::create_symlink(files + "/bell.wav", files + "/link.wav");
    fs::create_symlink(files + "/gone.wav", files + "/dangling.wav");
    storeAudioSchedule(h, "s-ready", "bell.wav", "ready");
    storeAudioSchedule(h, "s-weekly", "bell.wav", "ready");
    // A completed schedule does not count as a use: empty.wav is expected with no schedules and
    // inUse false.
    storeAudioSchedule(h, "s-done", "empty.wav", "completed");
    // Still uploading: the bytes lie outside Files until the end.
    auto uploader = h.connect("up");
    Json::Value start;
    start["fileName"] = "partial.wav";
    start["md5"] = getMd5("0123456789", 10);
    uploader->send("upload-file-start", start);
    ASSERT_EQ(uploadCode(*uploader), 0);
    uploader->send("upload-file-data", Json::Value(), "01234");
    ASSERT_EQ(uploadCode(*uploader), 0);

    struct Case {
        std::string name;
        uint64_t size;
        std::string url;
        std::vector<std::string> schedules;
    };
    // Entries are compared by position, so the listing has to come in this order, which is the
    // byte order of the names: 'a' < 'b' < 'e'.
    const Case cases[] = {
        {"a b\xC3\xA9%#?.mp3", 3, "/a%20b%C3%A9%25%23%3F.mp3", {}},
        {"bell.wav", 1234, "/bell.wav", {"s-ready", "s-weekly"}},
        {"empty.wav", 0, "/empty.wav", {}},
    };
    const Json::Value listed = listing(*manager);
    ASSERT_TRUE(listed.isArray());
    ASSERT_EQ(listed.size(), std::size(cases)) << listed.toStyledString();
    for (Json::ArrayIndex i = 0; i < listed.size(); ++i) {
        const Case& c = cases[i];
        const Json::Value& file = listed[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file["fileName"].asString(), c.name);
        EXPECT_EQ(file["size"].asUInt64(), c.size);
        EXPECT_EQ(file["url"].asString(), c.url);
        struct stat st {};
        // The expected dates come from stat on the same file, so the check does not depend on when
        // the test runs.
        ASSERT_EQ(::stat((files + "/" + c.name).c_str(), &st), 0);
        EXPECT_EQ(file["modifySeconds"].asInt64(), st.st_mtime);
        EXPECT_EQ(file["modifyTime"].asString(), localText(st.st_mtime));
        EXPECT_EQ(file["inUse"].asBool(), !c.schedules.empty());
        std::vector<std::string> ids;
        for (const auto& id : file["schedules"]) {
            ids.push_back(id.asString());
        }
        // Schedule ids are sorted before the comparison, so their order in the reply does not
        // matter.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.schedules);
    }
    // Entry 1 is bell.wav, whose time setModified set to 1700000000.
    EXPECT_EQ(listed[1]["modifySeconds"].asInt64(), 1700000000);
}

// Secure mode: every manager lists, only an admin deletes, and a refusal
// says why and leaves the file and its row.
TEST(FileCommandsTest, DeleteIsForAdminsAndNeverBreaksASchedule) {
    // true turns on required login, so anonymous connections are refused management commands.
    CoreHarness h(true);
    auto admin = h.manager("adm");
    admin->send("append-account",
                jsonOf(R"({"userName":"t","password":")" + kUserDigest + R"(","role":"teacher"})"));
    PeerFrame appended;
    // The reply is awaited so that the account exists before the teacher logs in with it.
    ASSERT_TRUE(admin->take("rsp-append-account", appended));
    auto teacher = h.manager("tch", "t", kUserDigest);
    auto anonymous = h.connect("anon");

    const std::string bytes = "bell content";
    const std::string md5 = getMd5(bytes.data(), bytes.size());
    upload(*admin, "bell.wav", bytes);
    writeFile(h.filesDir() + "/used.wav", "u");
    writeFile(h.filesDir() + "/over.wav", "o");
    fs::create_directory(h.filesDir() + "/folder");
    fs::create_symlink(h.filesDir() + "/over.wav", h.filesDir() + "/link.wav");
    storeAudioSchedule(h, "s-used", "used.wav", "ready");
    storeAudioSchedule(h, "s-over", "over.wav", "completed");

    // Three plain files: bell.wav, used.wav and over.wav. The folder and link.wav are not counted.
    EXPECT_EQ(listing(*teacher).size(), 3u);
    anonymous->send("query-files");
    PeerFrame refused;
    ASSERT_TRUE(anonymous->take("response-refused", refused));
    EXPECT_EQ(refused.msg["cmd"].asString(), "query-files");

    struct Case {
        Peer* peer;
        std::string name;
        std::string reason;  // empty: deleted
    };
    // The order matters: bell.wav is refused to the teacher and the anonymous peer, then deleted
    // by the admin, then reported missing. The name built with an explicit length of 10 carries a
    // NUL byte followed by x. link.wav is "no such file" even though its target exists. over.wav
    // is deleted although a completed schedule names it.
    const Case cases[] = {
        {teacher.get(), "bell.wav", "not allowed on this connection"},
        {anonymous.get(), "bell.wav", "not allowed on this connection"},
        {admin.get(), "", "not a plain file name"},
        {admin.get(), "..", "not a plain file name"},
        {admin.get(), "folder/x.wav", "not a plain file name"},
        {admin.get(), std::string("used.wav\0x", 10), "not a plain file name"},
        {admin.get(), "missing.wav", "no such file"},
        {admin.get(), "folder", "no such file"},
        {admin.get(), "link.wav", "no such file"},
        {admin.get(), "used.wav", "schedule s-used still names this file"},
        {admin.get(), "over.wav", ""},
        {admin.get(), "bell.wav", ""},
        {admin.get(), "bell.wav", "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.reason);
        // symlink_status does not follow links, so link.wav counts as existing in its own right.
        const bool existed = fs::exists(fs::symlink_status(h.filesDir() + "/" + c.name));
        Json::Value msg;
        msg["fileName"] = c.name;
        c.peer->send("delete-file", msg);
        PeerFrame reply;
        if (c.reason.empty()) {
            ASSERT_TRUE(c.peer->take("response-delete-file", reply));
            EXPECT_EQ(reply.msg["fileName"].asString(), c.name);
            EXPECT_FALSE(fs::exists(fs::symlink_status(h.filesDir() + "/" + c.name)));
        } else {
            ASSERT_TRUE(c.peer->take("response-refused", reply));
            EXPECT_EQ(reply.msg["cmd"].asString(), "delete-file");
            EXPECT_EQ(reply.msg["reason"].asString(), c.reason);
            // A refusal leaves the entry exactly as it was, whether or not it existed.
            EXPECT_EQ(fs::exists(fs::symlink_status(h.filesDir() + "/" + c.name)), existed);
        }
        // After the round trip, no further response-delete-file may be in the inbox.
        ASSERT_TRUE(c.peer->sync());
        EXPECT_EQ(c.peer->count("response-delete-file"), 0);
    }
    // Deleting over.wav left the symlink that pointed to it in place.
    EXPECT_TRUE(fs::is_symlink(h.filesDir() + "/link.wav"));

    // The row went with the file: the same content is asked for again.
    std::vector<FileRow> rows;
    // Deleting bell.wav also removed its stored row. Starting an upload of the same md5 under a
    // new name therefore answers 0 and waits for the data again.
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.files.all(rows); }));
    EXPECT_TRUE(rows.empty());
    Json::Value start;
    start["fileName"] = "again.wav";
    start["md5"] = md5;
    admin->send("upload-file-start", start);
    EXPECT_EQ(uploadCode(*admin), 0);
}
