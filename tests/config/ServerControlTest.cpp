#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "common/InstanceLock.h"
#include "common/ServerSettingsFile.h"
#include "common/WebServerProcess.h"
#include "config/ServerControl.h"
#include "tests/config/FakePrograms.h"
#include "tests/support/TempDir.h"

namespace {

// Waits for a child of the test to end; true when SIGTERM ended it.
bool endedBySigterm(pid_t pid) {
    // 300 polls 100 ms apart give the process about 30 s to end.
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // On timeout the process is killed and reaped, so no zombie outlives the test, and the result
    // is false.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

bool alive(pid_t pid) {
    // waitpid gives 0 only for an unreaped child that has not ended; an ended child is reaped
    // here, and any error gives -1, so both count as not alive.
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

void end(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace

// Stand-ins in the test's own program folder, its own lock and log folder.
class ServerControlTest : public ::testing::Test {
protected:
    void SetUp() override { FakePrograms::install(dir.path()); }
    void TearDown() override {
        control.stopServerAndNginx();
        EXPECT_TRUE(control.waitUntilStopped(30000));
    }

    ScopedConfigHome home;
    PrivateServerPlace place;
    TempDir dir;
    // Members are built in declaration order, so the private environment and dir exist before
    // control reads them.
    ServerControl control{dir.path()};
};

TEST_F(ServerControlTest, RunThenStopServerAndWebServer) {
    TempDir elsewhere;
    const struct {
        const char* name;
        std::string setting;
        std::string prefix;
    } cases[] = {
        {"web server in the program folder", "", dir.path() + "/nginx"},
        {"web server folder of its own", elsewhere.path() + "/web", elsewhere.path() + "/web"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same control object is reused, so each case checks that the prefix follows the
        // current setting.
        ASSERT_TRUE(setServerSetting("WebServerDir", c.setting));
        EXPECT_EQ(control.webServerPrefix(), c.prefix);
        EXPECT_FALSE(control.isRunning());
        const StartOutcome started = control.start(ServerControl::kStartWaitMs);
        ASSERT_TRUE(started.started);
        EXPECT_FALSE(started.failed());
        // The timestamp and level are stripped: "2026-12-12 20:00:00.123 INFO sonavel 0.0.0
        // listening on port 0" ends up as the expected text.
        EXPECT_EQ(started.lastLine, "sonavel 0.0.0 listening on port 0");
        ASSERT_TRUE(FakePrograms::waitForFile(dir.file("sonavel.cwd")));
        EXPECT_EQ(FakePrograms::firstLine(dir.file("sonavel.cwd")), dir.path());
        // It logs into the user's state folder, which is made for it.
        EXPECT_EQ(FakePrograms::firstLine(dir.file("sonavel.args")),
                  "--log-file " + place.logPath());
        struct stat folder {};
        EXPECT_EQ(stat((place.state.path() + "/sonavel").c_str(), &folder), 0);
        EXPECT_TRUE(control.isRunning());
        EXPECT_EQ(control.serverPid(), instanceLockHolder());

        // Started by the test, so it is the test's child and endedBySigterm can reap it.
        const pid_t webServer = FakePrograms::startWebServer(dir.path(), c.prefix);
        ASSERT_GT(webServer, 0);
        control.stopServerAndNginx();
        EXPECT_TRUE(control.waitUntilStopped(30000));
        // The stand-in ignores its stop request, so the tool ended it.
        EXPECT_TRUE(endedBySigterm(webServer));

        // The web server was asked to stop first, with its own prefix and configuration.
        const std::string request = c.prefix + "/stop-request";
        ASSERT_TRUE(FakePrograms::waitForFile(request));
        EXPECT_EQ(FakePrograms::firstLine(request),
                  "-p " + c.prefix + "/ -c conf/nginx.conf -s stop");
        // Removing the file makes the next case's waitForFile wait for the new run instead of
        // finding the old file.
        std::remove(dir.file("sonavel.cwd").c_str());
    }
}

TEST_F(ServerControlTest, ProcessesThatOnlyShareTheNamesAreNeitherSeenNorStopped) {
    TempDir other;
    const pid_t server = FakePrograms::startImpostor(other.path(), "sonavel");
    const pid_t webServer = FakePrograms::startImpostor(other.path(), kWebServerName);
    ASSERT_GT(server, 0);
    ASSERT_GT(webServer, 0);
    // Even a pid file in the web server folder does not make one of ours.
    mkdir((dir.path() + "/nginx/logs").c_str(), 0755);
    // This pid file names the impostor, which the tool must still refuse to treat as its own web
    // server.
    std::ofstream(dir.file("nginx/logs/nginx.pid")) << webServer << "\n";

    EXPECT_FALSE(control.isRunning());
    control.stopServerAndNginx();
    // The impostors hold no lock, so the start goes ahead.
    EXPECT_FALSE(control.start(ServerControl::kStartWaitMs).failed());
    EXPECT_TRUE(control.isRunning());
    control.stopServerAndNginx();
    EXPECT_TRUE(control.waitUntilStopped(30000));
    EXPECT_TRUE(alive(server));
    EXPECT_TRUE(alive(webServer));
    // No stop request was written, so the tool never asked the program folder's web server to
    // stop.
    EXPECT_NE(access(dir.file("nginx/stop-request").c_str(), F_OK), 0);
    end(server);
    end(webServer);
}

TEST_F(ServerControlTest, StartWithoutServerProgramFails) {
    // The second argument names a server program that does not exist in the folder.
    ServerControl missing(dir.path(), "absent-sv");
    const StartOutcome started = missing.start(ServerControl::kStartWaitMs);
    EXPECT_FALSE(started.started);
    EXPECT_TRUE(started.failed());
    EXPECT_EQ(started.lastLine, dir.file("absent-sv") + " could not be started");
    EXPECT_FALSE(missing.isRunning());
    missing.stopServerAndNginx();  // no web server to ask, nothing to stop
    EXPECT_NE(access(dir.file("nginx/stop-request").c_str(), F_OK), 0);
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
        {"refused, its log line stamped with a level",
         "echo '2026-12-12 20:00:00.123 INFO sonavel 1.0.4 starting'\n"
         "echo '2026-12-12 20:00:00.124 ERROR document folder /srv/x cannot be made'\nexit 1\n",
         true, 1, "document folder /srv/x cannot be made"},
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
         "sleep 0.5\n"
         "exec \"$FAKE_SERVER\" '2026-12-12 20:00:00.123 INFO sonavel 1.0.4 listening on port "
         "37891'\n",
         false, -1, "sonavel 1.0.4 listening on port 37891"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is replaced for each case, and the stop after each one frees the lock before
        // the next start.
        FakePrograms::installServer(dir.path(), c.script);
        const StartOutcome started = control.start(ServerControl::kStartWaitMs);
        EXPECT_TRUE(started.started);
        EXPECT_EQ(started.ended, c.ended);
        EXPECT_EQ(started.exitStatus, c.exitStatus);
        // In every case here a start counts as failed exactly when the process ended.
        EXPECT_EQ(started.failed(), c.ended);
        EXPECT_EQ(started.lastLine, c.lastLine);
        control.stopServerAndNginx();
        EXPECT_TRUE(control.waitUntilStopped(30000));
    }
}

TEST_F(ServerControlTest, ServerStillStartingWhenTheWaitEndsIsLeftRunning) {
    FakePrograms::installServer(dir.path(),
                                "echo 'opening the database'\nsleep 1\nexec \"$FAKE_SERVER\"\n");
    // A 300 ms wait is shorter than the script's 1 s sleep, so start returns while only the first
    // line has been printed.
    const StartOutcome started = control.start(300);
    EXPECT_TRUE(started.started);
    EXPECT_FALSE(started.ended);
    EXPECT_FALSE(started.failed());
    EXPECT_EQ(started.lastLine, "opening the database");
    for (int i = 0; i < 300 && !control.isRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(control.isRunning());
}
