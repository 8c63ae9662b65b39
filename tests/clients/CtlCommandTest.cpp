// sonavelctl against a live server: command lines in order, each with the
// exit status and the output it must give.

#include <gtest/gtest.h>

#include <regex.h>

#include <json/json.h>

#include <fstream>
#include <sstream>

#include "tests/clients/ServerProcess.h"
#include "tests/support/FileText.h"

namespace {

// POSIX extended regular expressions: std::regex trips the sanitizer build's
// uninitialised-use warning in this compiler's headers.
bool matches(const std::string& text, const std::string& pattern) {
    regex_t re;
    // The pattern is compiled anew on each call. A pattern that does not compile counts as no
    // match, so a bad expectation fails its test instead of ending the run.
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        return false;
    }
    // REG_NOSUB with no match slots asks only whether the pattern occurs anywhere. Without
    // REG_NEWLINE, ^ and $ match only at the very start and end of the whole text, so "^no
    // groups\n$" requires that line to be the entire output.
    const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    // Freed only after a successful regcomp; the failure path above has nothing to free.
    regfree(&re);
    return found;
}

// JSON output in one line, keys sorted, for patterns.
std::string compact(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(text);
    // Output that does not parse comes back as "not JSON: " plus the raw text, so an anchored
    // pattern such as "^\\{" fails and the message shows what was printed.
    if (!Json::parseFromStream(reader, in, &value, &errors)) {
        return "not JSON: " + text;
    }
    Json::StreamWriterBuilder writer;
    // An empty indentation makes jsoncpp print everything on one line with ":" and no spaces. Its
    // object keys come out in sorted order, which is why the JSON patterns list keys
    // alphabetically, as in groups, role, userName.
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}

// One sonavelctl invocation and what it must produce. The tables use status 0 for success, 1 for a
// refused or failed command, and 2 for a malformed command line.
struct Line {
    std::vector<std::string> args;
    int status;
    const char* pattern;  // searched in standard output, or standard error when status != 0
    // Searched in standard error; when absent, a command that succeeds
    // must print nothing there.
    const char* warning = nullptr;
};

class CtlCommandTest : public ::testing::Test {
protected:
    // Starts one server and one endpoint, room-101, shared by every test in the suite, so each
    // test sees the state that earlier tests left behind. On any failure it returns with the
    // pointers still null, and SetUp then skips or fails each test.
    static void SetUpTestSuite() {
        std::string missing;
        if (!ServerProcess::programsBuilt(missing)) {
            return;
        }
        server_ = new ServerProcess();
        if (!server_->start()) {
            return;
        }
        // release() takes the endpoint out of the object endpoint() returned, so the static
        // pointer owns it until TearDownTestSuite deletes it.
        room_ = server_->endpoint("room-101", {"--name", "Room 101", "--null"}).release();
        // The wait's result is not checked here; SetUp checks the endpoint's output instead, so
        // the failure is reported in each test together with both logs.
        room_->waitForText("status: online", 30000);
    }
    static void TearDownTestSuite() {
        // The endpoint process is deleted before the server it is connected to.
        delete room_;
        room_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        std::string missing;
        // The build check is repeated here because SetUpTestSuite can only return early; skipping
        // has to happen per test.
        if (!ServerProcess::programsBuilt(missing)) {
            GTEST_SKIP() << "not built: " << missing;
        }
        // Reached when the programs are built but start() or endpoint startup failed; the ASSERT
        // stops the test body from using null pointers.
        ASSERT_TRUE(server_ && room_) << "the server did not start";
        ASSERT_NE(room_->output().find("status: online"), std::string::npos)
            << "the endpoint did not come online:\n"
            << room_->output() << "\nserver log:\n"
            << server_->log();
    }
    // Writes text plus a trailing newline into the server's directory and returns the path. For
    // example, "not audio, but any file can be stored" is 37 characters, so the upload below
    // reports 38 bytes; "stored once" becomes 12 bytes.
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = server_->dir().file(name);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path) << text << "\n";
        return path;
    }
    // With json, standard output is compacted before it is searched.
    void runLines(const std::vector<Line>& lines, bool json = false) {
        // Lines run strictly in order against the shared server, and many depend on earlier ones:
        // a group must be added before it can be renamed or deleted.
        for (const Line& line : lines) {
            std::string shown;
            // The joined arguments, each followed by a space, go into SCOPED_TRACE so every
            // failure names the command line that caused it.
            for (const auto& a : line.args) {
                shown += a + " ";
            }
            SCOPED_TRACE("sonavelctl " + shown);
            const RunResult r = server_->ctl(line.args);
            // EXPECT rather than ASSERT, so a mismatch on one line still lets the remaining lines
            // run and report.
            EXPECT_EQ(r.status, line.status) << r.out << r.err;
            // A failing line is always searched in raw standard error, even when json is true;
            // only successful output is compacted. For example, with json true and status 0, {"a"
            // : 1} on several lines becomes {"a":1}.
            const std::string text = line.status != 0 ? r.err : json ? compact(r.out) : r.out;
            EXPECT_TRUE(matches(text, line.pattern)) << "expected /" << line.pattern << "/ in:\n"
                                                     << text;
            // With a warning, standard error must match it. Without one, a successful command must
            // leave standard error empty. A failing command's standard error is checked only
            // against pattern.
            if (line.warning) {
                EXPECT_TRUE(matches(r.err, line.warning))
                    << "expected /" << line.warning << "/ in:\n"
                    << r.err;
            } else if (line.status == 0) {
                EXPECT_EQ(r.err, "");
            }
        }
    }

    // Static so that the single server and endpoint outlive each test fixture instance.
    static ServerProcess* server_;
    static ChildProcess* room_;
};

ServerProcess* CtlCommandTest::server_ = nullptr;
ChildProcess* CtlCommandTest::room_ = nullptr;

TEST_F(CtlCommandTest, EndpointsGroupsAccountsAndUploads) {
    // The password files end in a newline, as every file() does.
    const std::string teacherPw = file("teacher.pw", "chalk");
    const std::string wrongPw = file("wrong.pw", "907581");
    const std::string newPw = file("new.pw", "blackboard");
    const std::string small = file("notes.txt", "not audio, but any file can be stored");
    // Larger than both digest ranges, so front and back differ, and many pieces long.
    const std::string large = server_->dir().file("large.bin");
    {
        // Three million bytes of a shifting, non-constant pattern. For example, i=1 gives
        // (7919>>8)=30 and i=2 gives (15838>>8)=61, so the start and end of the file differ.
        std::string bytes(3000000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 7919u) >> 8);
        }
        // Binary mode, so the bytes are written exactly as built.
        std::ofstream(large, std::ios::binary) << bytes;
    }
    // In these patterns " +" absorbs column padding, and lines that must be the whole output are
    // anchored with ^ and $.
    runLines({
        {{"endpoints", "list"}, 0, "DEVICE ID +NAME +ONLINE\nroom-101 +Room 101 +yes"},
        {{"--json", "endpoints", "list"}, 0, "\"devId\" : \"room-101\""},
        {{"endpoints", "remove", "room-999"}, 1, "^sonavelctl: no endpoint room-999\n$"},
        {{"groups", "list"}, 0, "^no groups\n$"},
        {{"groups", "add", "g1", "First floor"}, 0, "^group g1 added\n$"},
        {{"groups", "add", "g1", "Again"}, 1, "group g1 already exists"},
        {{"groups", "add-members", "g1", "room-101", "room-102"},
         0,
         "group g1 members: room-101,room-102"},
        {{"groups", "remove-members", "g1", "room-102"}, 0, "group g1 members: room-101\n"},
        {{"groups", "rename", "g1", "Ground floor"}, 0, "group g1 renamed to Ground floor"},
        {{"groups", "add", "g2", "Gym"}, 0, "group g2 added"},
        {{"groups", "list"}, 0, "g1 +Ground floor +room-101\ng2 +Gym"},
        // Two columns a character: the members line up after the widest name.
        {{"groups", "add", "g3", "\u4e00\u5e74\u7ea7"}, 0, "group g3 added"},
        {{"groups", "add-members", "g3", "room-101"}, 0, "group g3 members: room-101"},
        {{"groups", "list"},
         0,
         "GROUP ID  NAME          MEMBERS\n"
         "g1        Ground floor  room-101\n"
         "g2        Gym\n"
         "g3        \u4e00\u5e74\u7ea7        room-101\n"},
        {{"groups", "delete", "g3"}, 0, "group g3 deleted"},
        {{"groups", "delete", "g2"}, 0, "group g2 deleted"},
        {{"groups", "delete", "g2"}, 1, "no group g2"},
        {{"accounts", "add", "teacher", "--role", "user", "--groups", "g1",
          "--account-password-file", teacherPw},
         0,
         "account teacher saved"},
        {{"accounts", "list"}, 0, "admin +admin.*\nteacher +user +g1\n"},
        {{"accounts", "set-groups", "teacher", "g1,g3"}, 0, "account teacher groups: g1,g3"},
        // A limited manager sees the endpoints of its groups only.
        {{"--user", "teacher", "--password-file", teacherPw, "endpoints", "list"},
         0,
         "room-101 +Room 101 +yes"},
        // Any manager changes its own password, and only with the current one.
        {{"--user", "teacher", "--password-file", teacherPw, "accounts", "password",
          "--account-password-file", newPw},
         0,
         "^password of teacher changed\n$"},
        {{"--user", "teacher", "--password-file", teacherPw, "endpoints", "list"},
         1,
         "wrong password for teacher"},
        {{"--user", "teacher", "--password-file", newPw, "endpoints", "list"},
         0,
         "room-101 +Room 101 +yes"},
        {{"--user", "teacher", "--password-file", newPw, "accounts", "passwd",
          "--account-password-file", newPw},
         0,
         "^password of teacher changed\n$"},
        {{"--password-file", wrongPw, "groups", "list"},
         1,
         "^sonavelctl: log-in refused: wrong password for admin\n$"},
        {{"--user", "nobody", "groups", "list"}, 1, "no account named nobody"},
        {{"accounts", "remove", "teacher"}, 0, "account teacher removed"},
        {{"accounts", "remove", "teacher"}, 1, "no account teacher"},
        {{"upload", small}, 0, "^notes.txt: uploaded, 38 bytes\n$"},
        {{"upload", small, "--name", "notes.txt"}, 0, "notes.txt: already on the server, not sent"},

        {{"upload", server_->dir().file("absent.wav")},
         1,
         "cannot read .*/absent.wav: No such file or directory\n$"},
        {{"upload", server_->dir().path()}, 1, "cannot read .*: not a regular file\n$"},
        {{"--password-file", server_->dir().file("absent.pw"), "groups", "list"},
         1,
         "cannot read .*/absent.pw: No such file or directory\n$"},
        {{"accounts", "add", "x", "--role", "user", "--account-password-file",
          server_->dir().file("absent.pw")},
         1,
         "cannot read .*/absent.pw: No such file or directory\n$"},
        {{"upload", large}, 0, "^large.bin: uploaded, 3000000 bytes\n$"},
        {{"upload", large, "--name", "../escape.bin"}, 1, "bad file name"},
        {{"groups", "clear"}, 0, "all groups deleted"},
        {{"groups", "list"}, 0, "^no groups\n$"},
        {{"frobnicate"}, 2, "unknown command: frobnicate"},
        {{"groups", "rename", "g1"}, 2, "wrong number of arguments"},
        {{"schedules", "add", "--type", "notice", "--text", "x", "--duration", "5", "--days",
          "funday"},
         1,
         "unknown day: funday"},
        {{"schedules", "add", "--type", "audio", "--duration", "5"}, 1, "needs --file"},
        {{"schedules", "add", "--type", "notice", "--text", "x", "--duration", "5", "--target",
          "room:1"},
         1,
         "bad target: room:1"},
        {{"endpoints", "remove", "room-101"}, 0, "removed 1 endpoint"},
        {{"endpoints", "list"}, 0, "^no endpoints\n$"},
    });
    // std::getline drops the newline that file() appended, so the stored copy is compared with the
    // bare text.
    std::ifstream stored(server_->filesDir() + "/notes.txt");
    std::string content;
    std::getline(stored, content);
    EXPECT_EQ(content, "not audio, but any file can be stored");
    // The 3000000-byte upload must reach the server's files directory byte for byte.
    EXPECT_EQ(readFile(server_->filesDir() + "/large.bin"), readFile(large));
}

TEST_F(CtlCommandTest, SchedulesAndNotices) {
    // The probe runs first, but its result is checked only after the skip test below, so a server
    // without schedule support is skipped, not failed.
    const RunResult probe = server_->ctl({"schedules", "list"});
    const RunResult add =
        server_->ctl({"schedules", "add", "--type", "notice", "--text", "Fire drill at ten",
                      "--start", "8:00", "--duration", "600", "--days", "mon", "--id", "n1"});
    // "did not store" on standard error marks a server that answers no schedule commands; any
    // other failure falls through to the checks below.
    if (add.status != 0 && add.err.find("did not store") != std::string::npos) {
        GTEST_SKIP() << "this server answers no schedule commands: " << add.err;
    }
    // The list must be empty here: the first test's schedule commands were all rejected, so the
    // suite holds no schedules yet.
    EXPECT_EQ(probe.out, "no schedules\n");
    // Columns are id, type, state, start time, duration, repetition with days, and target. "8:00"
    // is shown as 08:00:00, and with no --target the target is all.
    EXPECT_TRUE(matches(add.out, "n1 +notice +ready +08:00:00 +600 +once mon +all"))
        << add.out << add.err;
    // The first line fails because group g1 does not exist yet; the groups clear in the first test
    // removed it.
    runLines({
        // A group target must name a group that exists.
        {{"schedules", "add", "--type", "bell", "--start", "23:59", "--duration", "1", "--target",
          "group:g1"},
         1,
         "did not store"},
        {{"groups", "add", "g1", "First floor"}, 0, "group g1 added"},
        {{"schedules", "add", "--type", "bell", "--content", "{\"ring\":3}", "--start", "23:59",
          "--duration", "1", "--days", "weekend", "--weekly", "--target", "group:g1", "--id", "b1",
          "--desc", "Last bell"},
         0,
         "b1 +bell +ready +23:59:00 +1 +weekly sat,sun +group:g1 +Last bell"},
        {{"schedules", "list"}, 0, "n1 +notice.*\nb1 +bell"},
        {{"schedules", "list", "--type", "bell"}, 0, "^ID .*\nb1 .*\n$"},
        {{"--json", "schedules", "list", "--type", "notice"}, 0, "\"id\" : \"n1\""},
        {{"notices", "show"}, 0, "^Fire drill at ten\n$"},
        {{"schedules", "stop", "n1"}, 0, "schedule n1 stopped, now (ready|completed)"},
        {{"schedules", "stop", "zz"}, 1, "no schedule zz"},
        {{"schedules", "delete", "b1"}, 0, "schedule b1 deleted"},
        {{"schedules", "delete", "b1"}, 1, "no schedule b1"},
        {{"notices", "stop"}, 0, "notices stopped"},
        {{"notices", "show"}, 0, "^no notice\n$"},
        {{"schedules", "list"}, 0, "^no schedules\n$"},
    });
}

TEST_F(CtlCommandTest, ChangesPrintWhatTheyChangedWithJson) {
    const std::string pw = file("json.pw", "chalk");
    const std::string small = file("json.txt", "stored once");
    // A second endpoint, spare-1, that this test removes through the server; the process itself
    // ends when spare goes out of scope at the end of the test.
    auto spare = server_->endpoint("spare-1", {"--null"});
    ASSERT_NE(spare->waitForText("status: online", 30000), std::string::npos) << spare->output();
    // json is true, so each successful output is compacted with sorted keys before the anchored
    // patterns are applied.
    runLines(
        {
            {{"--json", "groups", "add", "j1", "Jazz"},
             0,
             "^\\{\"added-group\":\\{\"groupId\":\"j1\",\"groupName\":\"Jazz\"\\}\\}$"},
            {{"--json", "groups", "rename", "j1", "Choir"},
             0,
             "^\\{\"renamed-group\":\\{\"groupId\":\"j1\",\"groupName\":\"Choir\"\\}\\}$"},
            {{"--json", "groups", "add-members", "j1", "spare-1", "x-2"},
             0,
             "^\\{\"added-members\":\\{\"groupId\":\"j1\",\"groupName\":\"Choir\","
             "\"members\":\\[\"spare-1\",\"x-2\"\\]\\}\\}$"},
            {{"--json", "groups", "remove-members", "j1", "x-2"},
             0,
             "^\\{\"removed-members\":\\{.*\"members\":\\[\"spare-1\"\\]\\}\\}$"},
            {{"--json", "accounts", "add", "judy", "--role", "user", "--groups", "j1",
              "--account-password-file", pw},
             0,
             "^\\{\"saved-account\":\\{\"groups\":\\[\"j1\"\\],\"role\":\"user\","
             "\"userName\":\"judy\"\\}\\}$"},
            {{"--json", "accounts", "set-groups", "judy", "j1,j2"},
             0,
             "^\\{\"changed-account\":\\{\"groups\":\\[\"j1\",\"j2\"\\],.*\\}\\}$"},
            {{"--json", "--user", "judy", "--password-file", pw, "accounts", "passwd",
              "--account-password-file", pw},
             0,
             "^\\{\"changed-password\":\"judy\"\\}$"},
            {{"--json", "accounts", "remove", "judy"}, 0, "^\\{\"removed-account\":\"judy\"\\}$"},
            {{"--json", "upload", small},
             0,
             "^\\{\"uploaded-file\":\\{\"name\":\"json.txt\",\"size\":12,"
             "\"skipped\":false\\}\\}$"},
            {{"--json", "upload", small},
             0,
             "^\\{\"uploaded-file\":\\{\"name\":\"json.txt\",\"size\":12,"
             "\"skipped\":true\\}\\}$"},
            {{"--json", "groups", "delete", "j1"}, 0, "^\\{\"deleted-group\":\"j1\"\\}$"},
            {{"groups", "add", "j3", "Band"}, 0, "group j3 added"},
            {{"--json", "groups", "clear"}, 0, "^\\{\"deleted-groups\":\\[\"j3\"\\]\\}$"},
            {{"--json", "endpoints", "remove", "spare-1"},
             0,
             "^\\{\"removed-endpoints\":\\[\"spare-1\"\\]\\}$"},
        },
        true);
    // Schedule commands run as a second table, also compacted. The expected startTime and repeat
    // values are the server's own output, matched as they stand.
    runLines(
        {
            {{"--json", "schedules", "add", "--type", "notice", "--text", "Assembly", "--start",
              "23:59", "--duration", "30", "--days", "mon", "--id", "js1"},
             0,
             "^\\{\"added-schedule\":\\{.*\"duration\":30,\"id\":\"js1\",\"repeat\":2,"
             "\"startTime\":\"23:59:0\",\"state\":\"ready\",\"type\":\"notice\"\\}\\}$"},
            {{"--json", "schedules", "stop", "js1"},
             0,
             "^\\{\"stopped-schedule\":\\{\"id\":\"js1\",\"state\":\"(ready|completed)\"\\}\\}$"},
            {{"--json", "schedules", "delete", "js1"}, 0, "^\\{\"deleted-schedule\":\"js1\"\\}$"},
            {{"--json", "notices", "stop"}, 0, "^\\{\"stopped-notices\":true\\}$"},
        },
        true);
}

// Every value that sonavelctl or the server changes, or does not use, is
// named on standard error; the command still does what it can.
TEST_F(CtlCommandTest, ChangedValuesAreWarnedOf) {
    // Each line's fourth field is the text that must appear on standard error. For example, w1
    // asks for 60 seconds but is stored and listed with 8, and w5, with no --duration at all, is
    // also stored with 8.
    runLines({
        {{"schedules", "add", "--type", "shutdown", "--start", "23:59", "--duration", "60",
          "--days", "sun", "--id", "w1"},
         0,
         "w1 +shutdown +ready +23:59:00 +8 +once sun",
         "^sonavelctl: warning: the server stored --duration 8, not 60: a shutdown always "
         "lasts 8 seconds\n$"},
        {{"schedules", "add", "--type", "notice", "--text", "x", "--start", "7:30", "--duration",
          "60", "--days", "weekdays", "--id", "w2"},
         0,
         "w2 +notice +ready +07:30:00 +60 +weekly mon,tue,wed,thu,fri",
         "^sonavelctl: warning: --days weekdays names several days: the schedule repeats every "
         "week"},
        {{"schedules", "add", "--type", "notice", "--text", "x", "--start", "7:30", "--duration",
          "60", "--days", "mon,wed", "--once", "--id", "w3"},
         0,
         "w3 +notice +ready +07:30:00 +60 +once mon,wed"},
        {{"schedules", "add", "--type", "notice", "--text", "x", "--content", "{\"text\":\"y\"}",
          "--file", "a.wav", "--start", "7:30", "--duration", "60", "--days", "sat", "--id", "w4"},
         0,
         "w4 +notice",
         "--file is only for audio schedules.*\n.*--text is not used when --content is given"},
        {{"schedules", "add", "--type", "shutdown", "--start", "7:30", "--days", "sat", "--id",
          "w5"},
         0,
         "w5 +shutdown +ready +07:30:00 +8 +once sat"},
        {{"schedules", "add", "--type", "notice", "--text", "x", "--days", "sat", "--weekly",
          "--once"},
         2,
         "--weekly and --once exclude each other"},
    });
    // Deletes the five stored schedules so the shared server keeps none from this test; the last
    // line failed with status 2 and stored nothing.
    for (const char* id : {"w1", "w2", "w3", "w4", "w5"}) {
        EXPECT_EQ(server_->ctl({"schedules", "delete", id}).status, 0) << id;
    }
}

// Without --port the clients take the server's port from its settings file,
// as the server does; the host comes from --host, else $SONAVEL_HOST.
TEST_F(CtlCommandTest, ClientsFindTheServerThroughItsSettings) {
    // A settings directory inside the server's directory, passed as XDG_CONFIG_HOME, so both
    // clients look for their settings file beneath it.
    const std::string config = server_->dir().file("config");
    const std::string ctl = ServerProcess::binDir() + "/sonavelctl";
    // Neither --port nor --host is given: the port must come from the settings file and the host
    // from the default, while the password comes from the environment.
    RunResult r = runProgram(ctl, {"endpoints", "list"},
                             {{"XDG_CONFIG_HOME", config}, {"SONAVEL_PASSWORD", "907580"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(matches(r.out, "room-101 +Room 101 +yes")) << r.out;
    // An unresolvable host in SONAVEL_HOST makes the command fail with status 1 and name that
    // host.
    r = runProgram(ctl, {"endpoints", "list"},
                   {{"XDG_CONFIG_HOME", config},
                    {"SONAVEL_PASSWORD", "907580"},
                    {"SONAVEL_HOST", "no-such-host.invalid"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(matches(r.err, "cannot resolve no-such-host.invalid")) << r.err;
    // --host wins over SONAVEL_HOST, so the same unresolvable environment value no longer matters.
    r = runProgram(ctl, {"--host", "127.0.0.1", "endpoints", "list"},
                   {{"XDG_CONFIG_HOME", config},
                    {"SONAVEL_PASSWORD", "907580"},
                    {"SONAVEL_HOST", "no-such-host.invalid"}});
    EXPECT_EQ(r.status, 0) << r.err;

    // The server's real port, used to check that the endpoint read the same port from the settings
    // file.
    const std::string port = std::to_string(server_->port());
    // Started directly rather than through server_->endpoint(), and only XDG_CONFIG_HOME is set,
    // so the endpoint has no port except the one in the settings file.
    ChildProcess endpoint(ServerProcess::binDir() + "/sonavel-endpoint",
                          {"--id", "cfg-1", "--name", "Settings Room", "--null"},
                          server_->dir().file("cfg-1.log"), {{"XDG_CONFIG_HOME", config}});
    // The endpoint must report the address it chose and the settings key and file that supplied
    // the port.
    EXPECT_NE(endpoint.waitForText("server 127.0.0.1:" + port + " (port: Port in " + config +
                                       "/TervikSoft/Sonavel.conf)",
                                   30000),
              std::string::npos)
        << endpoint.output();
    EXPECT_NE(endpoint.waitForText("status: online as cfg-1 (Settings Room)", 30000),
              std::string::npos)
        << endpoint.output();
}

TEST_F(CtlCommandTest, WatchPrintsPresenceAsItHappens) {
    // Given an explicit --port and the password through the environment, it keeps running and
    // printing events until stopped.
    ChildProcess watch(ServerProcess::binDir() + "/sonavelctl",
                       {"--port", std::to_string(server_->port()), "watch"},
                       server_->dir().file("watch.log"), {{"SONAVEL_PASSWORD", "907580"}});
    // Waiting for "watching" before starting hall-1 makes sure the watcher is subscribed and
    // cannot miss the online event.
    ASSERT_NE(watch.waitForText("watching", 30000), std::string::npos) << watch.output();
    {
        // hall lives only in this block; leaving the block destroys it, and its disconnection is
        // the offline event awaited below.
        auto hall = server_->endpoint("hall-1", {"--name", "Hall", "--null"});
        EXPECT_NE(watch.waitForText("endpoint hall-1 (Hall) online", 30000), std::string::npos)
            << watch.output();
    }
    EXPECT_NE(watch.waitForText("endpoint hall-1 offline", 30000), std::string::npos)
        << watch.output();
    // Stopping the watcher must end it with exit status 0.
    EXPECT_EQ(watch.stop(), 0);
}

}  // namespace
