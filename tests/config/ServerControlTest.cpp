#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "config/ServerControl.h"
#include "tests/config/FakePrograms.h"
#include "tests/support/TempDir.h"

namespace {

// Waits for a child of the test to end; true when SIGTERM ended it.
bool endedBySigterm(pid_t pid) {
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

}  // namespace

// Stand-ins under names of this test alone, so that nothing else running
// on the machine is found or stopped.
class ServerControlTest : public ::testing::Test {
protected:
    void SetUp() override { fakes.install(dir.path()); }
    void TearDown() override {
        control.killProcessByName(fakes.serverName);
        control.killProcessByName(fakes.nginxName);
    }

    TempDir dir;
    FakePrograms fakes;
    ServerControl control{dir.path(), fakes.serverName, fakes.nginxName};
};

TEST_F(ServerControlTest, RunThenStopServerAndWebServer) {
    EXPECT_FALSE(control.isRunning());
    const StartOutcome started = control.start(ServerControl::kStartWaitMs);
    ASSERT_TRUE(started.started);
    EXPECT_FALSE(started.failed());
    EXPECT_EQ(started.lastLine, "sonavel 0.0.0 listening on port 0");
    ASSERT_TRUE(fakes.waitForFile(dir.file(fakes.serverName + ".cwd")));
    EXPECT_TRUE(control.isRunning());
    EXPECT_EQ(fakes.firstLine(dir.file(fakes.serverName + ".cwd")), dir.path());

    pid_t nginx = fakes.startNginx(dir.path());
    ASSERT_GT(nginx, 0);
    control.stopServerAndNginx();
    EXPECT_TRUE(control.waitUntilStopped(3000));
    EXPECT_FALSE(control.isRunning());
    EXPECT_TRUE(endedBySigterm(nginx));

    // The web server was asked to stop first, with its own prefix and configuration.
    std::string request = dir.file("nginx/stop-request");
    ASSERT_TRUE(fakes.waitForFile(request));
    EXPECT_EQ(fakes.firstLine(request), "-p " + dir.path() + "/nginx/ -c conf/nginx.conf -s stop");
}

TEST_F(ServerControlTest, StartWithoutServerProgramFails) {
    ServerControl missing(dir.path(), "absent-sv");
    const StartOutcome started = missing.start(ServerControl::kStartWaitMs);
    EXPECT_FALSE(started.started);
    EXPECT_TRUE(started.failed());
    EXPECT_EQ(started.lastLine, dir.file("absent-sv") + " could not be started");
    EXPECT_FALSE(missing.isRunning());
    missing.stopServerAndNginx();  // no web server to ask, nothing to stop
    EXPECT_EQ(control.killProcessByName(fakes.serverName), 0);
}

TEST_F(ServerControlTest, StartIsWatchedUntilTheServerListensOrEnds) {
    const struct {
        const char* name;
        const char* script;
        bool ended;
        int exitStatus;
        const char* lastLine;
    } cases[] = {
        {"refused, its log line stamped",
         "echo '2024-05-06 07:08:09.123 database /srv/sonavel.db cannot be used: file is not a "
         "database'\nexit 1\n",
         true, 1, "database /srv/sonavel.db cannot be used: file is not a database"},
        {"refused, its log line stamped and marked with its level",
         "echo '2024-05-06 07:08:09.123 ERROR database /srv/sonavel.db cannot be used'\nexit 1\n",
         true, 1, "database /srv/sonavel.db cannot be used"},
        {"a second copy", "echo 'app ALREADY_EXISTS'\nexit 1\n", true, 1, "app ALREADY_EXISTS"},
        {"several lines, the last one says why",
         "echo '2024-05-06 07:08:09.123 first'\necho '2024-05-06 07:08:09.124 second' >&2\nexit "
         "1\n",
         true, 1, "second"},
        {"ended by a signal", "kill -KILL $$\n", true, -1, "ended by signal 9"},
        {"ended without a word", "exit 3\n", true, 3, "exit status 3"},
        {"listening after a while",
         "sleep 0.5\necho '2024-05-06 07:08:09.123 sonavel 1.0.4 listening on port 37891'\n"
         "while :; do sleep 0.1; done\n",
         false, -1, "sonavel 1.0.4 listening on port 37891"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.installServer(dir.path(), c.script);
        const StartOutcome started = control.start(ServerControl::kStartWaitMs);
        EXPECT_TRUE(started.started);
        EXPECT_EQ(started.ended, c.ended);
        EXPECT_EQ(started.exitStatus, c.exitStatus);
        EXPECT_EQ(started.failed(), c.ended);
        EXPECT_EQ(started.lastLine, c.lastLine);
        control.killProcessByName(fakes.serverName);
        EXPECT_TRUE(control.waitUntilStopped(30000));
    }
}

TEST_F(ServerControlTest, ServerStillStartingWhenTheWaitEndsIsLeftRunning) {
    fakes.installServer(dir.path(), "echo 'opening the database'\nwhile :; do sleep 0.1; done\n");
    const StartOutcome started = control.start(300);
    EXPECT_TRUE(started.started);
    EXPECT_FALSE(started.ended);
    EXPECT_FALSE(started.failed());
    EXPECT_EQ(started.lastLine, "opening the database");
    EXPECT_TRUE(control.isRunning());
}
