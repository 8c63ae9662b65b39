/*
 * Tests findWorkerAccount and firstFolderClosedTo, which names the first folder on a path that the
 * worker account cannot pass through. The path tests run only as root, because only root can set
 * up folders and try them as another user.
 */
#include "server/host/WorkerAccount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "tests/support/TempDir.h"

TEST(WorkerAccountTest, NobodyIsFoundWithAGroupOfItsOwn) {
    const std::optional<WorkerAccount> nobody = findWorkerAccount();
    ASSERT_TRUE(nobody.has_value());
    EXPECT_EQ(nobody->user, "nobody");
    EXPECT_FALSE(nobody->group.empty());
    EXPECT_NE(nobody->uid, 0u);
    EXPECT_NE(nobody->gid, 0u);
    // The account's own gid must also appear in its list of groups.
    EXPECT_NE(std::find(nobody->groups.begin(), nobody->groups.end(), nobody->gid),
              nobody->groups.end());
}

TEST(WorkerAccountTest, FirstClosedFolderOnTheWayIsNamed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can try a path as another user";
    }
    const std::optional<WorkerAccount> nobody = findWorkerAccount();
    ASSERT_TRUE(nobody.has_value());
    // dir/a/b, each folder with its mode; none is nobody's.
    const struct {
        // Modes for dir, dir/a and dir/a/b.
        mode_t dir, a, b;
        const char* closed;  // "" for none, else the folder, relative to dir
    } cases[] = {
        {0711, 0711, 0711, ""},  {0755, 0755, 0755, ""},    {0700, 0755, 0755, "."},
        {0711, 0700, 0755, "a"}, {0711, 0711, 0700, "a/b"}, {0711, 0711, 0744, "a/b"},
        {0711, 0750, 0755, "a"},
    };
    // Folders whose others bits lack execute are closed: 0744 on b and 0750 on a; 0700 on dir
    // closes dir itself, given as ".".
    for (const auto& c : cases) {
        TempDir dir;
        SCOPED_TRACE(std::to_string(c.dir) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        std::filesystem::create_directories(dir.file("a/b"));
        // Modes are set after create_directories, which makes the folders with default modes.
        chmod(dir.file("a/b").c_str(), c.b);
        chmod(dir.file("a").c_str(), c.a);
        chmod(dir.path().c_str(), c.dir);
        const std::string closed = c.closed;
        // "." maps to the temporary folder itself and any other name to a path under it, while an
        // empty name means no folder is expected.
        const std::string expected = closed.empty()  ? ""
                                     : closed == "." ? dir.path()
                                                     : dir.file(closed);
        EXPECT_EQ(firstFolderClosedTo(*nobody, dir.file("a/b")), expected);
    }
}

TEST(WorkerAccountTest, MissingFolderIsNotReportedAsClosed) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can try a path as another user";
    }
    const std::optional<WorkerAccount> nobody = findWorkerAccount();
    ASSERT_TRUE(nobody.has_value());
    TempDir dir;
    dir.allowSearchByOthers();
    // A path that does not exist gives an empty result rather than naming a folder as closed.
    EXPECT_EQ(firstFolderClosedTo(*nobody, dir.file("missing/Files")), "");
}
