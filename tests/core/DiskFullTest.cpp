// A full disk, on a small file system made for the test: every write that
// cannot be stored says so and changes nothing, in memory or after a restart,
// and an upload that does not fit gives its space back.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/core/CoreHarness.h"

namespace {

unsigned long long freeBytes(const std::string& path) {
    struct statvfs fs {};
    // f_bavail counts the blocks an unprivileged writer may still use, and f_frsize turns that
    // count into bytes.
    statvfs(path.c_str(), &fs);
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
}

// Fills the file system until fewer than leave bytes are free.
void fill(const std::string& path, unsigned long long leave) {
    std::ofstream out(path, std::ios::binary);
    const std::string block(4096, 'z');
    // With leave at 0 the loop ends only once a write fails. Flushing after each 4096-byte block
    // makes the free count follow what has actually been written.
    while (out && freeBytes(std::filesystem::path(path).parent_path()) > leave) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
    }
}

}  // namespace

TEST(DiskFullTest, WritesThatCannotBeStoredSaySoAndChangeNothing) {
    CoreHarness h;
    // The server is stopped first, so that when it starts again it works inside the 4 MiB tmpfs
    // mounted over its document folder.
    h.stop();
    if (mount("tmpfs", h.docDir().c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root): "
                     << std::strerror(errno);
    }
    // The lazy unmount runs when the test leaves scope, including early returns from failed
    // assertions.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{h.docDir()};
    // The new mount hides the Files folder the constructor made, so it is made again.
    std::filesystem::create_directories(h.filesDir());
    h.start();
    auto admin = h.manager("adm");
    admin->send("add-group", jsonOf(R"({"groupId":"g","groupName":"Before"})"));
    admin->send("add-member-to-group", jsonOf(R"({"groupId":"g","endpoints":["e1"]})"));
    ASSERT_TRUE(admin->sync());

    // An upload larger than the free space: code 2, and the space comes back.
    const unsigned long long before = freeBytes(h.docDir());
    Json::Value start;
    start["fileName"] = "big.bin";
    start["md5"] = "0123456789ABCDEF0123456789ABCDEF";
    admin->send("upload-file-start", start);
    PeerFrame f;
    ASSERT_TRUE(admin->take("upload-file-response", f));
    ASSERT_EQ(f.msg["code"].asInt(), 0);
    int code = 0;
    // At most 8 chunks of 1 MiB, twice the size of the 4 MiB file system, so a nonzero code has to
    // arrive before the loop ends. The loop stops at the first nonzero code.
    for (int i = 0; i < 8 && code == 0; ++i) {
        admin->send("upload-file-data", Json::Value(), std::string(1 << 20, 'b'));
        ASSERT_TRUE(admin->take("upload-file-response", f));
        code = f.msg["code"].asInt();
    }
    EXPECT_EQ(code, 2);
    // Up to 64 KiB of the space measured before the upload may stay in use.
    EXPECT_GE(freeBytes(h.docDir()) + 64 * 1024, before);
    EXPECT_FALSE(std::filesystem::exists(h.filesDir() + "/big.bin"));

    // Nothing more fits: every write is refused and changes nothing.
    fill(h.docDir() + "/filler", 0);
    struct Case {
        std::string cmd;
        std::string msg;
        std::string reply;
    };
    const Case cases[] = {
        {"append-account", R"({"userName":"new","password":")" + kUserDigest + R"(","role":"r"})",
         "rsp-append-account"},
        {"add-member-to-group", R"({"groupId":"g","endpoints":["e2"]})", "response-refused"},
        {"update-group", R"({"groupId":"g","groupName":"After"})", "response-refused"},
        {"del-group", R"({"groupId":"g"})", "response-refused"},
        {"add-group", R"({"groupId":"h","groupName":"H"})", "response-refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        admin->send(c.cmd, jsonOf(c.msg));
        // The timeout is 30000 here, allowing slow replies on a full disk.
        ASSERT_TRUE(admin->take(c.reply, f, 30000));
        // append-account answers with its own reply and a success flag. The other commands answer
        // response-refused.
        if (c.reply == "rsp-append-account") {
            EXPECT_FALSE(f.msg["success"].asBool());
        }
    }
    auto groupsNow = [&] {
        admin->clearInbox();
        admin->send("query-groups");
        PeerFrame listing;
        EXPECT_TRUE(admin->take("response-query-groups", listing));
        return listing.msg["groups"];
    };
    // The group in memory still has its old name and its single member.
    Json::Value groups = groupsNow();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["groupName"].asString(), "Before");
    EXPECT_EQ(groups[0]["members"], jsonOf(R"(["e1"])"));

    // The filler goes before the restart, so the stored state is read back with room on the disk.
    // After the restart, only the default account may remain.
    std::filesystem::remove(h.docDir() + "/filler");
    admin.reset();
    h.restart();
    admin = h.manager("adm");
    groups = groupsNow();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["groupName"].asString(), "Before");
    EXPECT_EQ(groups[0]["members"], jsonOf(R"(["e1"])"));
    std::vector<AccountRow> accounts;
    ASSERT_TRUE(h.stored([&](Stores& s) { return s.accounts.all(accounts); }));
    EXPECT_EQ(accounts.size(), 1u);
    admin.reset();
    h.stop();
}
