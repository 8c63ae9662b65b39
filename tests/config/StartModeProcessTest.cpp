#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <thread>
#include <vector>

#include "common/InstanceLock.h"
#include "common/Platform.h"
#include "common/ServerSettingsFile.h"
#include "common/Settings.h"
#include "common/WebServerProcess.h"
#include "tests/config/FakePrograms.h"
#include "tests/support/FileText.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

namespace {

// The folder of the built executables, fixed when the tests are compiled.
const std::string kBinDir = SONAVEL_BIN_DIR;

struct ToolRun {
    // Stays -1 when the pipe cannot be made or the tool did not exit normally.
    int status = -1;
    std::string output;
};

// Runs the built tool with no display at all, in locale lang, and waits
// for it (30 s at most); output holds both its output and its errors.
ToolRun runTool(const std::string& option, const std::string& lang = "zh_CN.UTF-8") {
    ToolRun run;
    int fds[2];
    // Both ends are close-on-exec, but dup2 clears that flag on the copies, so the tool keeps only
    // its stdout and stderr on the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return run;
    }
    std::string tool = kBinDir + "/SonavelConfig";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        // With no display variable the tool cannot open a window; LC_ALL and LC_MESSAGES would
        // override LANG, so they are removed to let LANG alone choose the language.
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES"}) {
            unsetenv(name);
        }
        setenv("LANG", lang.c_str(), 1);
        execl(tool.c_str(), tool.c_str(), option.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails, with the shell's not-found status.
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file.
    close(fds[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // One 30 s deadline covers all reads; a timeout or poll error kills the tool, and the
        // waitpid below then reaps it.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(fds[0], buf, sizeof buf);
        // Zero means every writer has closed the pipe.
        if (n <= 0) {
            break;
        }
        run.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool ended by a signal counts as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved is returned as it was given.
    return realpath(path.c_str(), resolved) ? resolved : path;
}

bool alive(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

}  // namespace

// Settings, documents, web server folder, log folder and the
// single-instance lock all private to the test.
class StartModeProcessTest : public ::testing::Test {
protected:
    // The web server folder points into the test's own temporary folder before every test.
    void SetUp() override { ASSERT_TRUE(setServerSetting("WebServerDir", web.path() + "/nginx")); }

    ScopedConfigHome home;
    PrivateServerPlace place;
    TempDir docs;
    TempDir web;
    ScopedEnv docsEnv{"XDG_DOCUMENTS_DIR", docs.path()};
};

TEST_F(StartModeProcessTest, StartLaunchesServerFromProgramFolderAndReturns) {
    if (access((kBinDir + "/sonavel").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no server executable at " << kBinDir
                     << "/sonavel; build the server into the program folder to run this test";
    }
    // Free loopback ports, so the real server started here collides with nothing already
    // listening.
    ASSERT_TRUE(setCurrentUserRegString("TervikSoft\\Sonavel", "Port", std::to_string(freePort())));
    ASSERT_TRUE(
        setCurrentUserRegString("TervikSoft\\Sonavel", "HttpPort", std::to_string(freePort())));

    ToolRun run = runTool("--start");
    EXPECT_EQ(run.status, 0);
    // No language is set, so the default zh_CN locale chooses the Chinese message.
    EXPECT_EQ(run.output, "正在启动服务\n");
    // The tool has already returned while the server it started runs on.
    const pid_t server = instanceLockHolder();
    ASSERT_GT(server, 0);
    // /proc/<pid>/cwd is a link to the process's working folder; both sides are resolved so links
    // in the temporary paths do not matter.
    EXPECT_EQ(realPath("/proc/" + std::to_string(server) + "/cwd"), realPath(kBinDir));
    const std::string prefix = web.path() + "/nginx";
    for (int i = 0; i < 300 && !isWebServerRunning(prefix); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const pid_t webServer = runningWebServerPid(prefix);
    EXPECT_GT(webServer, 0);
    EXPECT_EQ(runTool("--status").output, "服务正在运行\n");
    // Its log goes to the user's state folder as well.
    std::string log;
    // The log is read again every 100 ms, up to about 30 s, until the listening line is in it.
    for (int i = 0; i < 300 && log.find(" listening on port ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = readFile(place.logPath());
    }
    EXPECT_NE(log.find(" INFO sonavel "), std::string::npos) << log;
    EXPECT_NE(log.find(" listening on port "), std::string::npos) << log;

    // Stop ends both, the web server through its own stop request.
    ToolRun stopped = runTool("--stop");
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.output, "服务已停止\n");
    // By the time stop returns, no process holds the lock.
    EXPECT_EQ(instanceLockHolder(), 0);
    // kill with signal 0 only tests whether the web server still exists.
    for (int i = 0; i < 300 && webServer > 0 && kill(webServer, 0) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(isWebServerRunning(prefix));
}

TEST_F(StartModeProcessTest, StatusAndStopConcernOnlyTheLockHolder) {
    TempDir program;
    FakePrograms::install(program.path());
    // One copy runs from the program folder under another name, the other runs under the server's
    // own name from an unrelated folder.
    const pid_t impostor = FakePrograms::startImpostor(program.path(), "sonavel-copy");
    TempDir named;
    const pid_t sameName = FakePrograms::startImpostor(named.path(), "sonavel");
    ASSERT_GT(impostor, 0);
    ASSERT_GT(sameName, 0);

    ToolRun stopped = runTool("--status", "en_US.UTF-8");
    // No lock is held, so status reports stopped with 1, whatever runs under the names.
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.output, "The service has stopped\n");
    EXPECT_EQ(runTool("--stop", "en_US.UTF-8").status, 0);
    EXPECT_TRUE(alive(sameName));

    // The stand-in holds the lock as the server does.
    const pid_t holder = spawnDetached(program.path() + "/sonavel", {}, program.path());
    ASSERT_GT(holder, 0);
    for (int i = 0; i < 300 && instanceLockHolder() != holder; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ToolRun running = runTool("--status", "en_US.UTF-8");
    EXPECT_EQ(running.status, 0);
    EXPECT_EQ(running.output, "The service is running\n");

    ToolRun stop = runTool("--stop", "en_US.UTF-8");
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.output, "The service has stopped\n");
    int status = 0;
    // The holder is reaped here, and its status shows that stop ended it with SIGTERM.
    EXPECT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(alive(sameName));
    EXPECT_TRUE(alive(impostor));
    for (pid_t pid : {impostor, sameName}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

TEST_F(StartModeProcessTest, StartThatFailsPrintsWhyAndEndsWithOne) {
    if (access((kBinDir + "/sonavel").c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no server executable at " << kBinDir
                     << "/sonavel; build the server into the program folder to run this test";
    }
    ASSERT_TRUE(setCurrentUserRegString("TervikSoft\\SonavelConfig\\SET", "language", "English"));
    // The folder's parent does not exist, so the server refuses to start and the tool prints the
    // server's reason after its own message.
    const std::string folder = docs.path() + "/missing/Sonavel";
    ASSERT_TRUE(setCurrentUserRegString("TervikSoft\\Sonavel", "DocDir", folder));

    ToolRun run = runTool("--start", "en_US.UTF-8");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "The service could not be started: document folder " + folder +
                              " cannot be made: " + docs.path() + "/missing does not exist\n");
}

TEST_F(StartModeProcessTest, ResetPasswordAndStatusInChosenLanguage) {
    ASSERT_TRUE(setCurrentUserRegString("TervikSoft\\SonavelConfig\\SET", "language", "English"));
    // No database exists yet, so the reset fails with 1.
    ToolRun failed = runTool("--reset-password");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, "Password reset failed\n");

    std::string folder = docs.path() + "/Sonavel";
    ASSERT_TRUE(setCurrentUserRegString("TervikSoft\\Sonavel", "DocDir", folder));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/sonavel.db").c_str(), &db), SQLITE_OK);
    // A minimal account table with unique user names, enough for the reset to succeed.
    ASSERT_EQ(sqlite3_exec(db,
                           "create table account(userName text, password text, role text, "
                           "groups text, UNIQUE(userName))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ToolRun done = runTool("--reset-password");
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.output, "Password reset succeeded: The password of admin is now 907580\n");

    // The chosen language wins over the locale's.
    ToolRun status = runTool("--status", "zh_CN.UTF-8");
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.output, "The service has stopped\n");
}

TEST_F(StartModeProcessTest, WithoutDisplayHelpAndTheDialogSayWhatToDo) {
    const struct {
        const char* option;
        const char* lang;
        int status;
        std::vector<std::string> lines;  // some of the lines it prints
    } cases[] = {
        {"--help",
         "zh_CN.UTF-8",
         0,
         {"  --status          显示本用户的服务器是否正在运行（运行时退出状态为 0）",
          "本工具启动的服务器把日志写入 " + place.logPath()}},
        {"-h",
         "en_US.UTF-8",
         0,
         {"  --stop            stop this user's server and its web server",
          "A server started by this tool writes its log to " + place.logPath()}},
        {"",
         "en_US.UTF-8",
         1,
         {"No display to open the configuration window on; for use without a window see "
          "--help"}},
        {"", "zh_TW.UTF-8", 1, {"沒有圖形顯示，無法開啟設定視窗；不用視窗的用法見 --help"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.lang);
        ToolRun run = runTool(c.option, c.lang);
        EXPECT_EQ(run.status, c.status);
        for (const auto& line : c.lines) {
            // The appended newline makes each expected line match only where a printed line ends.
            EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << run.output;
        }
    }
}
