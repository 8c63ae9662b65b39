/*
 * Tests how the nginx configuration text is built and written into a prefix, and how a started
 * nginx behaves when it serves a Files folder. The NginxConfTextTest cases check the generated
 * text alone. The fixture cases build a temporary tree with a doc/Files folder and an
 * NginxTestPrefix inside it, then start a real web server and probe it over loopback with the
 * HttpProbe helpers. The probed behaviour covers quoting, symlink refusal, allowed methods, worker
 * user ids, reaping, log messages and how pid files are judged. Each test that starts nginx calls
 * NginxTestPrefix::endStrays before it starts.
 */
#include "server/host/NginxCompanion.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "common/Platform.h"
#include "common/WebServerProcess.h"
#include "tests/host/HttpProbe.h"
#include "tests/host/NginxTestPrefix.h"
#include "tests/support/FileText.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

namespace {

// Returns the raw waitpid status, or -1 if spawning failed. On Linux, WIFEXITED(-1) is false, so a
// failed spawn cannot pass as a clean exit.
int runAndWait(const std::string& program, const std::vector<std::string>& args,
               const std::string& workDir) {
    pid_t pid = spawnDetached(program, args, workDir);
    int status = -1;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    return status;
}

// Exited children of this process named tervik-nginx that nobody reaped.
int unreapedNginxChildren() {
    // Reads /proc/<pid>/stat and splits it after the last ')', because the command name in
    // parentheses may itself hold spaces or ')'. For "1234 (tervik-nginx) Z 999 ...", paren+2
    // starts at "Z", so state is 'Z' and ppid is 999.
    int count = 0;
    for (const ProcessInfo& p : listProcesses()) {
        std::ifstream in("/proc/" + std::to_string(p.pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        size_t paren = stat.rfind(')');
        // A process that has gone since listing leaves an empty stat line; no ')' is found, so it
        // is skipped.
        if (p.name != "tervik-nginx" || paren == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(paren + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        // The bool adds 1 only for a zombie whose parent is this test process.
        count += state == 'Z' && ppid == getpid();
    }
    return count;
}

// A process whose name is chosen by the test: a copy of sleep.
pid_t startNamedProcess(const TempDir& dir, const std::string& name, const char* seconds) {
    // The copy gives /proc/<pid>/comm the chosen name. Passing "0" as the seconds makes the
    // process exit at once.
    std::string exe = dir.file(name);
    std::filesystem::copy_file("/bin/sleep", exe);
    return spawnDetached(exe, {seconds}, "/");
}

// The workers the server would give its web server: another account when
// it runs as root, none (the server's own) otherwise.
std::optional<WorkerAccount> workersOfThisUser() {
    // Repeats the server's rule so tests can predict the user line: a worker account only under
    // effective uid 0.
    return geteuid() == 0 ? findWorkerAccount() : std::nullopt;
}

// The real, effective, saved and file-system user ids of a process.
std::vector<uid_t> userIdsOf(pid_t pid) {
    // The Uid: line holds four numbers. For example, "Uid:\t1000\t1000\t1000\t1000" yields {1000,
    // 1000, 1000, 1000}. rfind with position 0 is a prefix test.
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::vector<uid_t> ids;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            for (uid_t id; fields >> id;) {
                ids.push_back(id);
            }
        }
    }
    return ids;
}

std::string statusLine(const std::string& response) {
    // Text before the first CRLF; the whole response if there is none, and "" for an empty
    // response.
    return response.substr(0, response.find("\r\n"));
}

// Gives each test its own temporary tree, with a prefix for nginx and a doc/Files path that is not
// created until a test needs it.
class NginxCompanionTest : public ::testing::Test {
protected:
    // The workers may run as another user, who must get through to Files.
    void SetUp() override { dir_.allowSearchByOthers(); }

    // A Files folder with one file, served by a started web server.
    uint16_t serveFiles(const std::string& docRoot) {
        // The file always goes into files_, even when docRoot reaches it through another path, so
        // the caller must create files_ first.
        writeFile(files_ + "/hello.txt", "hello from Files\n");
        uint16_t port = freePort();
        // EXPECT rather than ASSERT, so the port is still returned and the later requests report
        // what failed.
        EXPECT_TRUE(startNginx(docRoot, port, 18090, prefix_.path()));
        return port;
    }

    // Members are built in declaration order: dir_ must come before prefix_ and doc_, which read
    // its path, and doc_ before files_. Reordering them would read an unbuilt string.
    TempDir dir_;
    NginxTestPrefix prefix_{dir_.path()};
    std::string doc_ = dir_.file("doc");
    std::string files_ = doc_ + "/Files";
};

}  // namespace

// Each document root must appear as a quoted root with '"' and '\' escaped and '$' left literal.
// For the third case, odd"name\x becomes odd\"name\\x.
TEST(NginxConfTextTest, PlaceholdersAreFilled) {
    const WorkerAccount web{"web", "webgroup", 1234, 1235, {1235}};
    struct Case {
        std::string docRoot;
        std::optional<WorkerAccount> workers;
        std::string rootLine;
    } cases[] = {
        {"/home/ana/Documents/Sonavel/Files", std::nullopt,
         "root \"/home/ana/Documents/Sonavel/Files\";"},
        {"/srv/school audio/Files", web, "root \"/srv/school audio/Files\";"},
        {"/srv/odd\"name\\x/Files", std::nullopt, "root \"/srv/odd\\\"name\\\\x/Files\";"},
        {"/srv/$SRVPORT/Files", std::nullopt, "root \"/srv/$SRVPORT/Files\";"},
        {"/srv/$WSPORT/Files", std::nullopt, "root \"/srv/$WSPORT/Files\";"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.docRoot);
        // 18080 becomes the listen port and 18090 the proxy_pass target, as the next two checks
        // show.
        std::string text = nginxConfText(c.docRoot, 18080, 18090, c.workers);
        EXPECT_NE(text.find("listen 18080;"), std::string::npos) << text;
        EXPECT_NE(text.find("proxy_pass http://127.0.0.1:18090;"), std::string::npos) << text;
        EXPECT_NE(text.find(c.rootLine), std::string::npos) << text;
        // No $DOCROOT placeholder may survive, even when the path itself contains other $NAME
        // text.
        EXPECT_EQ(text.find("$DOCROOT"), std::string::npos);
        // rfind at position 0 tests for a prefix. Comparing it with has_value checks both
        // directions: the user line is first when workers are given, and absent otherwise.
        EXPECT_EQ(text.rfind("user web webgroup;\n", 0) == 0, c.workers.has_value()) << text;
        EXPECT_EQ(text.find("user root"), std::string::npos) << text;
        EXPECT_NE(text.find("disable_symlinks on from=$document_root;"), std::string::npos);
        EXPECT_EQ(text.find("include "), std::string::npos) << "system files must not be read";
    }
}

// The fifth argument is quoted both as a root and as an alias with a trailing slash, while
// $WEBROOT in the document root stays literal.
TEST(NginxConfTextTest, ConsoleFolderIsQuotedAndLeavesTheDocumentRootAsItIs) {
    const std::string text =
        nginxConfText("/srv/$WEBROOT/Files", 18080, 18090, std::nullopt, "/opt/odd\"web");
    EXPECT_NE(text.find("root \"/srv/$WEBROOT/Files\";"), std::string::npos) << text;
    EXPECT_NE(text.find("root \"/opt/odd\\\"web\";"), std::string::npos) << text;
    EXPECT_NE(text.find("alias \"/opt/odd\\\"web/\";"), std::string::npos) << text;
}

TEST_F(NginxCompanionTest, DumpWritesAConfigurationNginxAccepts) {
    // The nobody account is required; ASSERT stops here, before the loop dereferences it.
    const std::optional<WorkerAccount> nobody = findWorkerAccount();
    ASSERT_TRUE(nobody.has_value()) << "no user nobody on this machine";
    // The first pass has no workers, so there is no user line; the second names the found account.
    for (const std::optional<WorkerAccount>& workers : {std::optional<WorkerAccount>(), nobody}) {
        SCOPED_TRACE(workers ? workers->user : "no user line");
        ASSERT_TRUE(dump_nginx_conf(files_, 18081, 18091, workers, prefix_.path()));
        EXPECT_EQ(readFile(prefix_.confPath()), nginxConfText(files_, 18081, 18091, workers));
        // nginx's own check reads the whole file, so a template error shows
        // here, and so does a user or group it cannot find.
        int status = runAndWait(prefix_.path() + "/tervik-nginx",
                                {"-t", "-q", "-p", prefix_.path() + "/", "-c", "conf/nginx.conf"},
                                prefix_.path());
        // nginx -t -q exits 0 only when it accepts the file from this prefix.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Two ways the write must fail: the prefix folder does not exist, or a folder sits where the file
// should go.
TEST_F(NginxCompanionTest, DumpFailsWhenTheFileCannotBeWritten) {
    EXPECT_FALSE(
        dump_nginx_conf("/srv/Files", 18082, 18092, std::nullopt, dir_.file("no-such-prefix")));
    std::filesystem::create_directory(prefix_.confPath());  // a folder in the file's place
    EXPECT_FALSE(dump_nginx_conf("/srv/Files", 18082, 18092, std::nullopt, prefix_.path()));
}

// startNginx must report this failure on stdout with the text "dump_nginx_conf failed".
TEST_F(NginxCompanionTest, StartFailsAndLogsWhenConfigurationCannotBeWritten) {
    // A folder in the file's place, not empty so that it cannot be removed.
    std::filesystem::create_directories(prefix_.confPath() + "/keep");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(startNginx(dir_.file("Files"), 18083, 18093, prefix_.path()));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("dump_nginx_conf failed"),
              std::string::npos);
}

TEST_F(NginxCompanionTest, StartedWebServerServesTheFilesFolder) {
    NginxTestPrefix::endStrays();
    std::string files = dir_.file("Files");
    std::filesystem::create_directory(files);
    writeFile(files + "/hello.txt", "hello from Files\n");
    writeFile(files + "/morning bell.mp3", std::string(3000, '\x55'));
    writeFile(files + "/ws", "a file named ws\n");
    // A stale file that must be replaced; the check after startNginx compares it with freshly
    // generated text.
    writeFile(prefix_.confPath(), "stale configuration");
    uint16_t port = freePort();

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(startNginx(files, port, 18094, prefix_.path()));
    // An empty stdout shows that no unreachable-folder warning was printed.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a reachable folder is not reported";
    // The expected user line depends on whether the test runs as root.
    EXPECT_EQ(readFile(prefix_.confPath()), nginxConfText(files, port, 18094, workersOfThisUser()));

    std::string hello = httpGet(port, "/hello.txt", 10000);
    EXPECT_EQ(hello.rfind("HTTP/1.1 200", 0), 0u) << hello;
    EXPECT_NE(hello.find("\r\n\r\nhello from Files\n"), std::string::npos) << hello;
    // %20 must decode to the space in the file name. The reply's length must equal the 3000 bytes
    // written, and .mp3 must map to audio/mpeg.
    std::string song = httpGet(port, "/morning%20bell.mp3", 10000);
    EXPECT_NE(song.find("Content-Type: audio/mpeg"), std::string::npos) << song;
    EXPECT_NE(song.find("Content-Length: 3000"), std::string::npos) << song;
    EXPECT_EQ(httpGet(port, "/missing.mp3", 10000).rfind("HTTP/1.1 404", 0), 0u);
    // The WebSocket path takes upgrades only: a file of that name is served.
    for (const char* path : {"/ws", "/w%73"}) {
        std::string ws = httpGet(port, path, 10000);
        EXPECT_EQ(ws.rfind("HTTP/1.1 200", 0), 0u) << ws;
        EXPECT_NE(ws.find("\r\n\r\na file named ws\n"), std::string::npos) << ws;
    }
    // Even a small body does not get a POST through on the WebSocket path.
    EXPECT_EQ(statusLine(httpRequest(port, "POST", "/ws", 10000, "x")), "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(isWebServerRunning(prefix_.path()));

    // Workers never run as root: as root they are nobody, otherwise they are
    // the server's own user.
    const uid_t workerUid = geteuid() == 0 ? findWorkerAccount()->uid : geteuid();
    const std::vector<pid_t> workers = prefix_.workers();
    EXPECT_FALSE(workers.empty());
    for (pid_t worker : workers) {
        // All four ids must equal the worker's, so no saved or file-system id keeps the starting
        // user.
        EXPECT_EQ(userIdsOf(worker), std::vector<uid_t>(4, workerUid)) << worker;
    }
    // The first process exits once nginx has daemonised; it must be reaped.
    for (int i = 0; i < 3000 && unreapedNginxChildren() > 0; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(unreapedNginxChildren(), 0);

    // Logs, pid file and temporary folders all stay inside the prefix.
    EXPECT_TRUE(std::filesystem::exists(prefix_.path() + "/logs/nginx.pid"));
    // Checking for nginx's temporary body folder shows that scratch space was made under the
    // prefix too.
    EXPECT_TRUE(std::filesystem::exists(prefix_.path() + "/client_body_temp"));
    // After stopping, the pid check must report the server as gone.
    prefix_.stop();
    EXPECT_FALSE(isWebServerRunning(prefix_.path()));
}

TEST_F(NginxCompanionTest, LinksInTheFilesFolderAreNotFollowed) {
    NginxTestPrefix::endStrays();
    std::filesystem::create_directories(files_);
    writeFile(doc_ + "/sonavel.db", "secret rows");
    // This link leaves the root upward; the next one uses an absolute path, the one after stays
    // inside the root, and the last links a folder to the parent.
    std::filesystem::create_symlink("../sonavel.db", files_ + "/relative.db");
    std::filesystem::create_symlink(doc_ + "/sonavel.db", files_ + "/absolute.db");
    std::filesystem::create_symlink("hello.txt", files_ + "/alias.txt");
    std::filesystem::create_symlink(doc_, files_ + "/up");
    // Links above the root are the administrator's, and are followed.
    std::filesystem::create_directory_symlink(doc_, dir_.file("linked-doc"));
    // The document root itself passes through a symlink, which must still work; only links below
    // the root are refused.
    uint16_t port = serveFiles(dir_.file("linked-doc/Files"));

    std::string hello = httpGet(port, "/hello.txt", 10000);
    EXPECT_EQ(statusLine(hello), "HTTP/1.1 200 OK") << hello;
    EXPECT_NE(hello.find("\r\n\r\nhello from Files\n"), std::string::npos) << hello;
    // Even alias.txt, which points inside the root, must not be served: no 200 status, and no text
    // from any target.
    for (const char* path : {"/relative.db", "/absolute.db", "/alias.txt", "/up/sonavel.db"}) {
        SCOPED_TRACE(path);
        std::string reply = httpGet(port, path, 10000);
        // An empty reply means there was no connection, which would hide a refusal.
        ASSERT_FALSE(reply.empty()) << "no answer";
        EXPECT_NE(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_EQ(reply.find("secret rows"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("hello from Files"), std::string::npos) << reply;
    }
}

TEST_F(NginxCompanionTest, OnlyGetAndHeadAreServed) {
    NginxTestPrefix::endStrays();
    std::filesystem::create_directories(files_);
    uint16_t port = serveFiles(files_);
    ASSERT_EQ(statusLine(httpGet(port, "/hello.txt", 10000)), "HTTP/1.1 200 OK");

    // 17 is the length of "hello from Files\n", so HEAD reports the size of the GET body.
    std::string head = httpRequest(port, "HEAD", "/hello.txt", 10000);
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK") << head;
    EXPECT_NE(head.find("Content-Length: 17\r\n"), std::string::npos) << head;
    // The response must end right at the blank line that closes the headers.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << "HEAD carries no body";

    // Every method but GET and HEAD is refused. TRACE is answered 405 rather than 403.
    const struct {
        const char* method;
        const char* path;
        const char* status;
    } refused[] = {
        {"POST", "/hello.txt", "HTTP/1.1 403 Forbidden"},
        {"PUT", "/hello.txt", "HTTP/1.1 403 Forbidden"},
        {"PUT", "/new.txt", "HTTP/1.1 403 Forbidden"},
        {"DELETE", "/hello.txt", "HTTP/1.1 403 Forbidden"},
        {"PATCH", "/hello.txt", "HTTP/1.1 403 Forbidden"},
        {"OPTIONS", "/hello.txt", "HTTP/1.1 403 Forbidden"},
        {"MKCOL", "/new/", "HTTP/1.1 403 Forbidden"},
        {"TRACE", "/hello.txt", "HTTP/1.1 405 Not Allowed"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path);
        // Each request carries a body, so a write that slipped through would leave visible
        // content.
        std::string reply = httpRequest(port, r.method, r.path, 10000, "overwritten\n");
        EXPECT_EQ(statusLine(reply), r.status) << reply;
    }
    // The file is unchanged and nothing was created, so none of the refused requests had an
    // effect.
    EXPECT_EQ(readFile(files_ + "/hello.txt"), "hello from Files\n");
    EXPECT_FALSE(std::filesystem::exists(files_ + "/new.txt"));
    EXPECT_FALSE(std::filesystem::exists(files_ + "/new"));
}

// Only under root do the workers run as another account that a 0700 folder can shut out.
TEST_F(NginxCompanionTest, FolderTheWorkersCannotReachIsReportedOnce) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only a server running as root gives its workers another user";
    }
    NginxTestPrefix::endStrays();
    const std::string closed = dir_.file("private");
    std::filesystem::create_directories(closed + "/doc/Files");
    // The 0700 mode on an ancestor blocks the worker account from traversing to Files.
    chmod(closed.c_str(), 0700);
    const std::string files = closed + "/doc/Files";
    writeFile(files + "/hello.txt", "hello from Files\n");
    uint16_t port = freePort();

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(startNginx(files, port, 18094, prefix_.path()));
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string line = "web server: its workers run as nobody, who may not enter " + closed +
                             ", so nothing in " + files + " can be served";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Exactly one newline: the warning is printed once, and nothing else is printed.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // The web server still runs, and says no rather than nothing.
    EXPECT_EQ(statusLine(httpGet(port, "/hello.txt", 10000)), "HTTP/1.1 403 Forbidden");
    // The mode must still be owner-only (0700) afterwards.
    EXPECT_EQ(std::filesystem::status(closed).permissions(), std::filesystem::perms::owner_all)
        << "a folder the server did not make keeps its mode";
}

// Every pid file here must read as "not running": a missing file, bad text, this test's pid, a
// process named like ours, an unreaped zombie, and a reaped process.
TEST_F(NginxCompanionTest, OnlyAWebServerOfThePrefixsPidFileCounts) {
    // Named like ours, but no nginx; and one that ended without being reaped.
    const pid_t impostor = startNamedProcess(dir_, "tervik-nginx", "60");
    ASSERT_GT(impostor, 0);
    TempDir other;
    const pid_t zombie = startNamedProcess(other, "tervik-nginx", "0");
    ASSERT_GT(zombie, 0);
    siginfo_t info{};
    // WNOWAIT waits for the exit without reaping, so the process stays a zombie until the final
    // waitpid.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    // Reaped right away, so its pid refers to no live process.
    const pid_t ended = spawnDetached("/bin/true", {}, "/");
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    // The impostor shows its name once it has started.
    for (int i = 0;
         i < 3000 && readFile("/proc/" + std::to_string(impostor) + "/comm") != "tervik-nginx\n";
         ++i) {
        usleep(10000);
    }

    const struct {
        const char* name;
        std::optional<std::string> pidFile;
    } cases[] = {
        {"no pid file", std::nullopt},
        {"empty", ""},
        {"not a number", "nginx\n"},
        {"number and more", std::to_string(getpid()) + "x\n"},
        {"this test, no nginx", std::to_string(getpid()) + "\n"},
        {"named tervik-nginx, no nginx", std::to_string(impostor) + "\n"},
        {"ended, not reaped", std::to_string(zombie) + "\n"},
        {"ended and gone", std::to_string(ended) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed first, so a previous case's text cannot carry over; "no pid file"
        // then truly has none.
        std::remove((prefix_.path() + "/logs/nginx.pid").c_str());
        if (c.pidFile) {
            writeFile(prefix_.path() + "/logs/nginx.pid", *c.pidFile);
        }
        EXPECT_FALSE(isWebServerRunning(prefix_.path()));
    }
    // Cleanup: kill and reap the impostor, then reap the zombie that was kept unreaped on purpose.
    kill(impostor, SIGKILL);
    waitpid(impostor, nullptr, 0);
    waitpid(zombie, nullptr, 0);
}

// A server started for one prefix must count only for that prefix's pid file.
TEST_F(NginxCompanionTest, AnotherPrefixsWebServerIsNotThisOnes) {
    NginxTestPrefix::endStrays();
    TempDir otherDir;
    // Its workers may run as another user, who must be able to reach the prefix.
    otherDir.allowSearchByOthers();
    NginxTestPrefix other(otherDir.path());
    std::filesystem::create_directories(files_);
    ASSERT_TRUE(startNginx(files_, freePort(), 18095, other.path()));
    // Waits up to 30 s for the other prefix's pid file to name a running server.
    for (int i = 0; i < 3000 && !isWebServerRunning(other.path()); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(isWebServerRunning(other.path()));
    EXPECT_FALSE(isWebServerRunning(prefix_.path()));
}
