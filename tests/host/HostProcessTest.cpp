// The real sonavel program, each run with its own program folder (a link to
// the built executable, with its own web server prefix), settings, runtime
// folder, document folder and free ports.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/InstanceLock.h"
#include "common/Platform.h"
#include "common/WebServerProcess.h"
#include "server/db/DatabaseBackup.h"
#include "server/host/NginxCompanion.h"
#include "tests/host/HttpProbe.h"
#include "tests/host/NginxTestPrefix.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DatabaseFiles.h"
#include "tests/support/FileText.h"
#include "tests/support/FrameClient.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"
#include "tests/support/WsClient.h"

namespace fs = std::filesystem;

namespace {

// Milliseconds allowed for the server to take connections or answer, and for the longer waits on
// replies.
constexpr int kStartMs = 20000;

// One installation of the server: program folder, settings and folders.
struct Installation {
    // Each installation gets its own program folder, settings home, document folder and three free
    // ports; runtimeDir is passed in so that two installations can share one and so meet the same
    // instance lock.
    Installation(const TempDir& root, const std::string& name, const std::string& runtimeDir)
        : programDir(root.file(name + "-bin")),
          configHome(root.file(name + "-config")),
          docDir(root.file(name + "-doc")),
          runtimeDir(runtimeDir),
          httpPort(freePort()),
          port(freePort()),
          webSocketPort(freePort()) {
        fs::create_directories(programDir);
        // The program folder is where the executable lies, so it gets its own
        // copy (a hard link where the file system allows it).
        std::error_code ec;
        // The error_code form reports a failed link instead of throwing, and the copy then stands
        // in for it.
        fs::create_hard_link(SONAVEL_EXE, programDir + "/sonavel", ec);
        if (ec) {
            fs::copy_file(SONAVEL_EXE, programDir + "/sonavel");
        }
        // Made once the executable is in place, so the web server's prefix lies inside this
        // program folder.
        nginx = std::make_unique<NginxTestPrefix>(programDir);
        fs::create_directories(configHome + "/TervikSoft");
        fs::create_directories(runtimeDir);
        // Settings are written at construction so start() can run at once; tests that point docDir
        // elsewhere call writeSettings again.
        writeSettings();
    }

    // The stream truncates the file, so all four values are written afresh each time.
    void writeSettings() {
        std::ofstream(configHome + "/TervikSoft/Sonavel.conf")
            << "DocDir=" << docDir << "\nHttpPort=" << httpPort << "\nPort=" << port
            << "\nWebSocketPort=" << webSocketPort << "\n";
    }

    std::unique_ptr<ChildProcess> start(const std::string& outputName,
                                        std::map<std::string, std::string> env = {},
                                        const std::vector<std::string>& args = {}) {
        // Set after the caller's entries, so these two always win and each run sees only this
        // installation's settings and runtime folder.
        env["XDG_CONFIG_HOME"] = configHome;
        env["XDG_RUNTIME_DIR"] = runtimeDir;
        // Each run's output goes to a file of the given name in the program folder; a second run
        // of one installation uses another name so the outputs stay apart.
        return std::make_unique<ChildProcess>(programDir + "/sonavel", args,
                                              programDir + "/" + outputName, env);
    }

    std::string programDir, configHome, docDir, runtimeDir;
    uint16_t httpPort, port, webSocketPort;
    std::unique_ptr<NginxTestPrefix> nginx;
};

class HostProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        NginxTestPrefix::endStrays();
        // The web server's workers may run as another user.
        root_.allowSearchByOthers();
    }

    // Read-only file systems a case mounted, gone before the folders are.
    void TearDown() override {
        for (const std::string& path : mounts_) {
            // MNT_DETACH unmounts even while the mount is busy, so the temporary folders can be
            // removed afterwards.
            umount2(path.c_str(), MNT_DETACH);
        }
    }

    TempDir root_;
    // Declared after root_, because it is built from root_; members are constructed in declaration
    // order.
    Installation app_{root_, "a", root_.file("run")};
    std::vector<std::string> mounts_;
};

// Every path below root, with the bytes of each file ("/" for a folder).
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Keys are paths relative to root (its prefix is cut off), so two trees of one folder
        // compare directly; a folder is marked "/", a file carries its bytes, and any new, removed
        // or changed entry shows as a difference.
        const std::string path = entry.path().string().substr(root.size());
        tree[path] = entry.is_directory() ? "/" : readFile(entry.path().string());
    }
    return tree;
}

}  // namespace

TEST_F(HostProcessTest, FreshStartMakesFoldersServesFilesAndStopsCleanly) {
    // The document folder must not exist beforehand, so the checks below show the server made it.
    ASSERT_FALSE(fs::exists(app_.docDir));
    auto server = app_.start("out.txt");
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();

    EXPECT_TRUE(fs::is_directory(app_.docDir));
    EXPECT_TRUE(fs::is_directory(app_.docDir + "/Files"));
    // The configuration the server wrote must equal the text nginxConfText gives for this
    // installation, with a worker account only when the server runs as root.
    EXPECT_EQ(readFile(app_.nginx->confPath()),
              nginxConfText(app_.docDir + "/Files", app_.httpPort, app_.webSocketPort,
                            geteuid() == 0 ? findWorkerAccount() : std::nullopt,
                            app_.programDir + "/web"));

    std::ofstream(app_.docDir + "/Files/bell.txt") << "ring\n";
    // A file placed in the files folder after the start is served by the web server on its HTTP
    // port.
    std::string reply = httpGet(app_.httpPort, "/bell.txt", kStartMs);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\nring\n"), std::string::npos) << reply;

    server->signal(SIGTERM);
    // Exit status 0 after SIGTERM; the output is checked only once the process has ended.
    EXPECT_EQ(server->wait(10000), 0) << server->output();
    EXPECT_NE(server->output().find("listening on port " + std::to_string(app_.port)),
              std::string::npos)
        << server->output();
    // The web server is not the server's to stop.
    EXPECT_EQ(httpGet(app_.httpPort, "/bell.txt", 10000).rfind("HTTP/1.1 200", 0), 0u);
    // No dump file is left in the program folder.
    EXPECT_FALSE(fs::exists(app_.programDir + "/sonavel.dmp"));
}

TEST_F(HostProcessTest, ProgramRegistersForwardsAndLogsUnhandledCommands) {
    auto server = app_.start("out.txt");
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();
    FrameClient sender(app_.port), receiver(app_.port);
    ASSERT_TRUE(sender.sendRegister("desk-1") && receiver.sendRegister("hall-2"));
    // Heartbeats reach registered peers only: one on each proves both are
    // registered before anything is forwarded.
    for (FrameClient* peer : {&sender, &receiver}) {
        auto first = peer->readFrame(5000);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->cmd, "heartbeat");
    }

    // An unknown command, sent before the forward, must be logged and must not stop the connection
    // from forwarding.
    ASSERT_TRUE(sender.sendFrame("no-such-cmd", Json::Value(Json::objectValue)));
    Json::Value forward;
    forward["cmd"] = "notice";
    forward["msg"]["text"] = "assembly at ten";
    // dataFlow is JSON carried as text; ToTarget with dst ["hall-2"] sends the notice only to that
    // peer.
    forward["dataFlow"] = R"({"policy":"ToTarget","dst":["hall-2"]})";
    ASSERT_TRUE(sender.sendFrame("forward-data", forward));

    auto got = receiver.readMessage(5000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->cmd, "notice");
    // The receiver sees the sender's registered id as the source, not the forward-data command.
    EXPECT_EQ(got->src, "desk-1");
    EXPECT_EQ(got->msg["text"].asString(), "assembly at ten");
    // After the forward, heartbeats keep reaching the receiver.
    auto beat = receiver.readFrame(5000);
    ASSERT_TRUE(beat.has_value());
    EXPECT_EQ(beat->cmd, "heartbeat");

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
    EXPECT_NE(server->output().find("unhandled cmd: no-such-cmd\n"), std::string::npos)
        << server->output();
}

TEST_F(HostProcessTest, BrowsersReachTheServerThroughTheWebServerAtWs) {
    auto server = app_.start("out.txt");
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();
    ASSERT_TRUE(waitForPort(app_.httpPort, kStartMs)) << server->output();
    // The page the console will be: served by the web server on its port.
    const std::string page = "http://127.0.0.1:" + std::to_string(app_.httpPort);
    WsClient console(app_.httpPort, page, "/ws");
    ASSERT_TRUE(console.open()) << console.upgradeStatus() << server->output();
    FrameClient desk(app_.port);
    ASSERT_TRUE(console.sendRegister("console-1") && desk.sendRegister("desk-1"));
    auto beat = console.readFrame(kStartMs);
    ASSERT_TRUE(beat);
    EXPECT_EQ("heartbeat", beat->cmd);
    ASSERT_TRUE(desk.readFrame(kStartMs));

    Json::Value forward;
    forward["cmd"] = "notice";
    forward["msg"] = "through the web server";
    forward["dataFlow"] = R"({"policy":"ToTarget","dst":["desk-1"]})";
    // A 200000-byte binary part must arrive whole in both directions: WebSocket to TCP here, TCP
    // to WebSocket below.
    ASSERT_TRUE(console.sendFrame("forward-data", forward, std::string(200000, 'c')));
    auto atDesk = desk.readMessage(kStartMs);
    ASSERT_TRUE(atDesk);
    EXPECT_EQ("console-1", atDesk->src);
    EXPECT_EQ(200000u, atDesk->binary.size());
    forward["dataFlow"] = R"({"policy":"ToTarget","dst":["console-1"]})";
    ASSERT_TRUE(desk.sendFrame("forward-data", forward, std::string(200000, 'd')));
    auto atConsole = console.readMessage(kStartMs);
    ASSERT_TRUE(atConsole);
    EXPECT_EQ("desk-1", atConsole->src);
    EXPECT_EQ(200000u, atConsole->binary.size());

    // A page of another site, opened in a browser that can reach the server.
    WsClient elsewhere(app_.httpPort, "http://elsewhere.example", "/ws");
    // A page of another origin is answered 403 at the upgrade, and the server logs the origin
    // together with the host it expected.
    EXPECT_EQ(403, elsewhere.upgradeStatus());
    EXPECT_FALSE(elsewhere.open());

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
    EXPECT_NE(server->output().find("websockets on 127.0.0.1 port " +
                                    std::to_string(app_.webSocketPort) + "\n"),
              std::string::npos)
        << server->output();
    EXPECT_NE(server->output().find("websocket from 127.0.0.1 refused: origin "
                                    "'http://elsewhere.example' is not the host '127.0.0.1:" +
                                    std::to_string(app_.httpPort) + "'"),
              std::string::npos)
        << server->output();
}

TEST_F(HostProcessTest, OpenFileLimitIsRaisedSoPeersBeyondTheInheritedOneAreServed) {
    // Started with a soft limit far below the peers that follow; the hard
    // limit is left as it is.
    constexpr rlim_t kInherited = 64;
    // Each peer holds one connection to the server, so 150 peers need more than the 64 files the
    // server inherits.
    constexpr int kPeers = 150;
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    // Requires a hard limit of at least 4 × 150 = 600 files.
    if (saved.rlim_max < 4 * kPeers) {
        GTEST_SKIP() << "hard limit of open files too low: " << saved.rlim_max;
    }
    rlimit low = saved;
    low.rlim_cur = kInherited;
    // The soft limit is lowered only around the start, so the child inherits 64 while the test's
    // own 150 clients run under the saved limit.
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    auto server = app_.start("out.txt");
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();
    // The server must raise its soft limit to the hard limit and log both as "open files limit
    // <hard> of <hard>".
    EXPECT_NE(std::string::npos,
              server->waitForText("open files limit " + std::to_string(saved.rlim_max) + " of " +
                                      std::to_string(saved.rlim_max) + "\n",
                                  kStartMs))
        << server->output();

    // Each peer is registered before the next connects, so by the time the last gets a heartbeat
    // all 150 connections are open at once.
    std::vector<std::unique_ptr<FrameClient>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<FrameClient>(app_.port));
        ASSERT_TRUE(peers.back()->sendRegister("peer-" + std::to_string(i)));
    }
    // Heartbeats reach registered peers only: the last one is served.
    auto beat = peers.back()->readFrame(10000);
    ASSERT_TRUE(beat.has_value()) << server->output();
    EXPECT_EQ(beat->cmd, "heartbeat");

    FrameClient manager(app_.port);
    ASSERT_TRUE(manager.sendRegister("desk"));
    Json::Value login;
    login["userName"] = "admin";
    // The default administrator password of a fresh database, as StoresTest reads it back.
    login["password"] = "0f432733a03a602c2c46488edec3d55e";
    ASSERT_TRUE(manager.sendFrame("manager-login", login));
    auto reply = manager.readMessage(10000);
    ASSERT_TRUE(reply.has_value()) << server->output();
    EXPECT_EQ(reply->cmd, "response-manager-login");
    EXPECT_EQ(reply->msg["err"].asInt(), 0);

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
}

TEST_F(HostProcessTest, SigintSigtermAndSighupAllStopCleanlyWithZero) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // A new server per signal on the same installation, so each start also finds the document
        // folder the previous run left.
        auto server = app_.start("out.txt");
        ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();
        server->signal(sig);
        EXPECT_EQ(server->wait(10000), 0) << server->output();
        EXPECT_NE(server->output().find("signal " + std::to_string(sig) + ": stopping\n"),
                  std::string::npos)
            << server->output();
    }
}

TEST_F(HostProcessTest, SecondCopyPrintsAlreadyExistsAndTouchesNothing) {
    auto first = app_.start("out.txt");
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << first->output();

    // Same runtime folder as app_, so the same instance lock; every other folder and port is its
    // own.
    Installation other(root_, "b", app_.runtimeDir);
    auto second = other.start("out.txt");
    EXPECT_EQ(second->wait(10000), 1);
    // The refused copy exits 1 with exactly this line, before making its document folder, writing
    // a web server configuration or opening its port.
    EXPECT_EQ(second->output(), "app ALREADY_EXISTS\n");
    EXPECT_FALSE(fs::exists(other.docDir));
    EXPECT_FALSE(fs::exists(other.nginx->confPath()));
    EXPECT_FALSE(waitForPort(other.port, 0));

    EXPECT_TRUE(first->running());
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10000), 0) << first->output();

    // With the first copy gone the lock is free again.
    auto third = other.start("out2.txt");
    // Once the first copy has exited, the same second installation starts normally.
    EXPECT_TRUE(waitForPort(other.port, kStartMs)) << third->output();
    third->signal(SIGTERM);
    EXPECT_EQ(third->wait(10000), 0) << third->output();
}

TEST_F(HostProcessTest, RunningWebServerIsLeftAsItIs) {
    fs::create_directories(app_.docDir + "/Files");
    // The web server is started for this installation before the server runs.
    ASSERT_TRUE(
        startNginx(app_.docDir + "/Files", app_.httpPort, app_.webSocketPort, app_.nginx->path()));
    // Polls up to 3000 × 10 ms, that is 30 seconds, for the web server to come up.
    for (int i = 0; i < 3000 && !isWebServerRunning(app_.nginx->path()); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(isWebServerRunning(app_.nginx->path()));
    const std::string pidFile = app_.nginx->path() + "/logs/nginx.pid";
    const std::string master = readFile(pidFile);
    // Marked, so that a rewrite would show.
    std::ofstream(app_.nginx->confPath(), std::ios::app) << "# running\n";
    // The configuration now ends with the marker line; a rewrite by the server would drop it.
    const std::string conf = readFile(app_.nginx->confPath());

    auto server = app_.start("out.txt");
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();
    EXPECT_EQ(readFile(app_.nginx->confPath()), conf);
    // The pid file is unchanged, so the running web server was neither restarted nor replaced.
    EXPECT_EQ(readFile(pidFile), master);
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
}

TEST_F(HostProcessTest, OtherWebServersAndStalePidFilesAreNotOurs) {
    // Another installation's web server runs, and a process under the name.
    Installation other(root_, "b", root_.file("run-b"));
    fs::create_directories(other.docDir + "/Files");
    ASSERT_TRUE(startNginx(other.docDir + "/Files", other.httpPort, other.webSocketPort,
                           other.nginx->path()));
    fs::create_directories(root_.file("fake"));
    const std::string fake = root_.file("fake/tervik-nginx");
    // A copy of sleep under the web server's process name, so a check by name alone would take it
    // for a running web server.
    fs::copy_file("/bin/sleep", fake);
    ChildProcess impostor(fake, {"60"}, root_.file("fake/out.txt"));
    for (int i = 0; i < 3000 && !isWebServerRunning(other.nginx->path()); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(isWebServerRunning(other.nginx->path()));
    // Spawned and reaped at once, so its pid belongs to no running process.
    const pid_t ended = spawnDetached("/bin/true", {}, "/");
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);

    const struct {
        const char* name;
        std::string pidFile;
    } cases[] = {
        {"no pid file", ""},
        {"pid of a process that ended", std::to_string(ended) + "\n"},
        {"pid of a process under the name", std::to_string(impostor.pid()) + "\n"},
    };
    const std::string pidFile = app_.nginx->path() + "/logs/nginx.pid";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no web server of this installation running, no pid file and no
        // configuration; then only the case's pid file, if any, is written.
        app_.nginx->stop();
        std::remove(pidFile.c_str());
        std::remove(app_.nginx->confPath().c_str());
        if (!c.pidFile.empty()) {
            writeFile(pidFile, c.pidFile);
        }
        auto server = app_.start("out.txt");
        ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();
        // Ours was written and started, and serves this installation's files.
        EXPECT_TRUE(fs::exists(app_.nginx->confPath()));
        writeFile(app_.docDir + "/Files/bell.txt", "ring\n");
        const std::string reply = httpGet(app_.httpPort, "/bell.txt", kStartMs);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply << server->output();
        EXPECT_TRUE(isWebServerRunning(app_.nginx->path()));
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait(10000), 0) << server->output();
    }
    // Neither the other installation's web server nor the impostor may have been stopped.
    EXPECT_TRUE(isWebServerRunning(other.nginx->path())) << "not ours to touch";
    EXPECT_TRUE(impostor.running());
}

TEST_F(HostProcessTest, WebServerThatCannotStartIsLoggedWithItsReason) {
    // Someone else listens on the web server's port.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address binds the web port on all interfaces, so the web server's own bind fails.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(app_.httpPort);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(busy, 1), 0);

    auto server = app_.start("out.txt");
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();
    // nginx tries to bind for a few seconds before it gives up.
    const std::string line = "web server did not start: nginx: [emerg] bind() to 0.0.0.0:" +
                             std::to_string(app_.httpPort) + " failed (98: Address already in use)";
    // Up to 30 seconds for the reason line, while the message port already answers.
    EXPECT_NE(server->waitForText(line, 30000), std::string::npos) << server->output();
    EXPECT_FALSE(isWebServerRunning(app_.nginx->path()));
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
    close(busy);
}

TEST_F(HostProcessTest, StartWithoutUsableFolderOrDatabaseEndsWithOneAndOneLine) {
    // Each case makes a folder the server cannot have under base and says
    // where DocDir points, the line the server must log, or why this machine
    // cannot make the case.
    struct Setup {
        std::string docDir;
        std::string line;
        std::string skip = "";
    };
    const struct {
        const char* name;
        std::function<Setup(const std::string& base)> make;
    } cases[] = {
        {"parent missing",
         [](const std::string& base) {
             // The parent of the document folder does not exist; the server must not make the
             // missing parent.
             return Setup{base + "/missing/doc", "document folder " + base +
                                                     "/missing/doc cannot be made: " + base +
                                                     "/missing does not exist"};
         }},
        {"file where the folder should be",
         [](const std::string& base) {
             writeFile(base + "/doc", "not a folder\n");
             return Setup{base + "/doc", "document folder " + base + "/doc is not a folder"};
         }},
        {"folder that cannot be written",
         [this](const std::string& base) {
             const std::string doc = base + "/doc";
             fs::create_directory(doc);
             // A non-root user is stopped by mode 0555; root ignores the mode, so the case mounts
             // a read-only tmpfs instead, recorded for TearDown.
             if (geteuid() != 0) {
                 chmod(doc.c_str(), 0555);
                 return Setup{doc,
                              "document folder " + doc + " cannot be written: Permission denied"};
             }
             // Root writes whatever the mode says; a read-only file system stops it.
             if (mount("tmpfs", doc.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
                 // When the mount fails the case is skipped, with the reason printed, not failed.
                 return Setup{doc, "", "root without the right to mount a read-only folder"};
             }
             mounts_.push_back(doc);
             return Setup{doc,
                          "document folder " + doc + " cannot be written: Read-only file system"};
         }},
        {"Files is a file",
         [](const std::string& base) {
             // The document folder is fine, but its Files entry is a plain file.
             fs::create_directory(base + "/doc");
             writeFile(base + "/doc/Files", "not a folder\n");
             return Setup{base + "/doc", "files folder " + base + "/doc/Files is not a folder"};
         }},
        {"damaged database",
         [](const std::string& base) {
             fs::create_directory(base + "/doc");
             writeDamagedDatabase(base + "/doc/sonavel.db");
             return Setup{base + "/doc", "database " + base +
                                             "/doc/sonavel.db cannot be used: quick_check: *** "
                                             "in database main *** "};
         }},
        {"file that is no database",
         [](const std::string& base) {
             fs::create_directory(base + "/doc");
             writeFile(base + "/doc/sonavel.db", "accounts, groups and schedules\n");
             return Setup{base + "/doc", "database " + base +
                                             "/doc/sonavel.db cannot be used: file is not a "
                                             "database"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own base folder named after it, so no case sees another's leftovers.
        const std::string base = root_.file(std::string("refused-") + c.name);
        fs::create_directory(base);
        const Setup setup = c.make(base);
        if (!setup.skip.empty()) {
            std::printf("[  SKIPPED ] case \"%s\": %s\n", c.name, setup.skip.c_str());
            continue;
        }
        app_.docDir = setup.docDir;
        app_.writeSettings();
        // Snapshot of every path and byte under base before the start.
        const std::map<std::string, std::string> before = treeOf(base);

        auto server = app_.start("out.txt");
        // The start must end by itself with status 1 within kStartMs.
        EXPECT_EQ(server->wait(kStartMs), 1) << server->output();
        const std::string out = server->output();
        EXPECT_NE(out.find(setup.line), std::string::npos) << out;
        // Exactly one newline in the whole output: the single reason line.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

        // Nothing is made and nothing is changed; a database in WAL mode may
        // get SQLite's own companions, as it does from any reader.
        std::map<std::string, std::string> after = treeOf(base);
        // A companion file counts as a change only when it existed before the start.
        for (const char* companion : {"/doc/sonavel.db-wal", "/doc/sonavel.db-shm"}) {
            if (!before.count(companion)) {
                after.erase(companion);
            }
        }
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists(app_.nginx->confPath()));
        EXPECT_FALSE(waitForPort(app_.port, 0));
    }
}

TEST_F(HostProcessTest, DefaultDocumentFolderIsMadeWithItsParents) {
    // A fresh machine: no DocDir, and no Documents folder either.
    std::ofstream(app_.configHome + "/TervikSoft/Sonavel.conf")
        << "HttpPort=" << app_.httpPort << "\nPort=" << app_.port
        << "\nWebSocketPort=" << app_.webSocketPort << "\n";
    // The Documents folder does not exist either, so the server must make it, Sonavel and Files
    // with their parents.
    const std::string documents = root_.file("home/user/Documents");
    auto server = app_.start("out.txt", {{"XDG_DOCUMENTS_DIR", documents}});
    // The port takes connections a moment before the database is made; the
    // line comes after it.
    ASSERT_NE(server->waitForText("listening on port", kStartMs), std::string::npos)
        << server->output();
    // Both checks follow the "listening on port" line, after which the folder and the database
    // both exist.
    EXPECT_TRUE(fs::is_directory(documents + "/Sonavel/Files"));
    EXPECT_TRUE(fs::is_regular_file(documents + "/Sonavel/sonavel.db"));
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
}

TEST_F(HostProcessTest, DocumentFolderTheWebServerCannotReachIsReportedAtStart) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only a server running as root gives its web server another user";
    }
    // As under /root: a folder closed to everyone else holds the documents.
    const std::string home = root_.file("home");
    fs::create_directories(home);
    // Mode 0700: only the owner may enter, so the web server's workers, running as another user,
    // cannot reach the files below.
    fs::permissions(home, fs::perms::owner_all);
    app_.docDir = home + "/Documents";
    app_.writeSettings();
    auto server = app_.start("out.txt");
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();

    std::ofstream(app_.docDir + "/Files/bell.txt") << "ring\n";
    const std::string reply = httpGet(app_.httpPort, "/bell.txt", kStartMs);
    // The web server answers 403 because its workers cannot reach the file.
    EXPECT_EQ(reply.rfind("HTTP/1.1 403", 0), 0u) << reply;
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
    const std::string out = server->output();
    const std::string line = "web server: its workers run as nobody, who may not enter " + home +
                             ", so nothing in " + app_.docDir + "/Files can be served; set DocDir";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The first and last positions are equal only when the line occurs once.
    EXPECT_EQ(out.find(line), out.rfind(line)) << "said once";
    // The folder's mode is still 0700: the server reports the problem and does not widen the
    // permissions.
    EXPECT_EQ(fs::status(home).permissions(), fs::perms::owner_all) << "not the server's to open";
}

TEST_F(HostProcessTest, UnwritableWebServerConfigurationEndsWithOne) {
    // A folder with content stands where the configuration file goes, so writing it fails and the
    // server ends with 1 before taking its port.
    fs::create_directories(app_.nginx->confPath() + "/keep");
    auto server = app_.start("out.txt");
    EXPECT_EQ(server->wait(kStartMs), 1) << server->output();
    EXPECT_NE(server->output().find("dump_nginx_conf failed"), std::string::npos);
    EXPECT_FALSE(waitForPort(app_.port, 0));
}

TEST_F(HostProcessTest, BusyMessagePortIsReportedNotCrashed) {
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(app_.port);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(busy, 1), 0);

    auto server = app_.start("out.txt");
    EXPECT_EQ(server->wait(kStartMs), 1) << server->output();
    EXPECT_NE(server->output().find("server start failed"), std::string::npos) << server->output();
    // A busy message port ends the run with status 1 and a message, with no crash text and no dump
    // file.
    EXPECT_EQ(server->output().find("Fatal Error"), std::string::npos);
    EXPECT_FALSE(fs::exists(app_.programDir + "/sonavel.dmp"));
    close(busy);
}

TEST_F(HostProcessTest, BusyWebSocketPortIsReportedAndTheRestRuns) {
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(app_.webSocketPort);
    // Bound on loopback, the address the server takes WebSockets on, so only that bind fails.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(busy, 1), 0);

    auto server = app_.start("out.txt");
    ASSERT_TRUE(waitForPort(app_.port, kStartMs)) << server->output();
    FrameClient desk(app_.port);
    ASSERT_TRUE(desk.sendRegister("desk-1"));
    // The TCP port still serves: a registered desk gets its heartbeat.
    EXPECT_TRUE(desk.readFrame(kStartMs));
    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
    EXPECT_NE(server->output().find("websockets not taken: 127.0.0.1 port " +
                                    std::to_string(app_.webSocketPort) + ": bind"),
              std::string::npos)
        << server->output();
    close(busy);
}

TEST_F(HostProcessTest, OptionsAnswerWithoutStartingAServer) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"--version"}, 0, "sonavel 1.0.4\n"},
        {{"--help"}, 0, "usage: sonavel [--log-file FILE]"},
        {{"--bogus"}, 2, "sonavel: unknown option --bogus\nusage:"},
        {{"--backup"}, 2, "sonavel: --backup needs a file name"},
        {{"--backup", app_.docDir + "/copy.db"},
         1,
         "backup of " + app_.docDir + "/sonavel.db failed: "},
    };
    for (const Case& c : cases) {
        // Each option answers on its own and exits with the listed status; the output must begin
        // with the listed text.
        SCOPED_TRACE(c.args[0]);
        auto run = app_.start("out.txt", {}, c.args);
        EXPECT_EQ(run->wait(10000), c.status) << run->output();
        // A backup of a document folder that does not exist fails with status 1 and names the
        // database file it could not read.
        EXPECT_EQ(run->output().rfind(c.said, 0), 0u) << run->output();
        EXPECT_FALSE(waitForPort(app_.port, 0));
    }
    // None of the options makes the document folder.
    EXPECT_FALSE(fs::exists(app_.docDir)) << "no option makes the document folder";
}

TEST_F(HostProcessTest, ServiceLayoutBackupLogFileAndStartLine) {
    // The layout of a service whose program folder is read-only: the web
    // server keeps its files in a folder of its own, the log goes to a file.
    NginxTestPrefix web(root_.file("state"));
    fs::remove(web.path() + "/" + kWebServerName);
    // Appended to the settings: login required, and the web server's files kept under the separate
    // state folder.
    std::ofstream(app_.configHome + "/TervikSoft/Sonavel.conf", std::ios::app)
        << "RequireLogin=1\nWebServerDir=" << web.path() << "\n";
    const std::string log = root_.file("state/sonavel.log");
    // Records go to the named log file and to standard output alike, as the last check shows.
    auto server = app_.start("out.txt", {}, {"--log-file", log});
    // Said once the database holds its first account; the port answers earlier.
    ASSERT_NE(server->waitForText("listening on port", kStartMs), std::string::npos)
        << server->output();
    // The lock file in the runtime folder must name the running server's pid as its holder.
    EXPECT_EQ(instanceLockHolder(app_.runtimeDir + "/{71FEF2B5-C5B3-4106-A73A-7FDF6AE1EF44}.lock"),
              server->pid());

    std::ofstream(app_.docDir + "/Files/bell.txt") << "ring\n";
    EXPECT_EQ(httpGet(app_.httpPort, "/bell.txt", kStartMs).rfind("HTTP/1.1 200", 0), 0u);
    // The web server runs from the WebServerDir prefix, not from the program folder's.
    EXPECT_TRUE(isWebServerRunning(web.path()));
    EXPECT_FALSE(isWebServerRunning(app_.nginx->path()));

    const std::string copy = root_.file("copy.db");
    // A second run of the same program makes the backup while the server keeps running.
    auto backup = app_.start("backup.txt", {}, {"--backup", copy});
    EXPECT_EQ(backup->wait(30000), 0) << backup->output();
    // A fresh database copied whole: the administrator account and no schedules.
    const DatabaseCounts counts = countRecords(copy);
    EXPECT_EQ(counts.accounts, 1) << "the admin account of a fresh database";
    EXPECT_EQ(counts.schedules, 0);
    // No WAL file beside the copy, so the backup is complete in the one file.
    EXPECT_FALSE(fs::exists(copy + "-wal")) << "a backup is one file";
    EXPECT_TRUE(server->running());

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(10000), 0) << server->output();
    web.stop();
    const std::string logged = readFile(log);
    // The start line names the folders and ports, says "secure mode" for this run's
    // RequireLogin=1, and reports an empty database; in the log file it follows " INFO ".
    const std::string startLine = "sonavel 1.0.4 starting: documents " + app_.docDir +
                                  ", message port " + std::to_string(app_.port) + ", web port " +
                                  std::to_string(app_.httpPort) +
                                  ", secure mode, no accounts yet, no schedules yet";
    EXPECT_NE(logged.find(" INFO " + startLine), std::string::npos) << logged;
    EXPECT_NE(logged.find("listening on port"), std::string::npos) << logged;
    // Standard output still carries the records sent to the log file.
    EXPECT_NE(server->output().find("listening on port"), std::string::npos)
        << "standard output keeps every record";
}
