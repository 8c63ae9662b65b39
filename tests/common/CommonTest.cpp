/*
 * Unit tests for the common library: the byte buffer, text helpers, MD5, settings files, platform
 * calls, signal state of spawned programs, logger records and rotation, and the choice of server
 * settings file. Tests that touch files use TempDir or ScopedConfigHome so that they write only
 * into private folders.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>

#include <fstream>
#include <thread>

#include "common/Logger.h"
#include "common/Md5.h"
#include "common/MyBuffer.h"
#include "common/Platform.h"
#include "common/ServerSettingsFile.h"
#include "common/Settings.h"
#include "common/TextUtil.h"
#include "tests/support/TempDir.h"

TEST(MyBufferTest, AppendEraseTakeKeepOrder) {
    MyBuffer buf(8, nullptr);
    buf.appendBuffer("abcdef", 6);
    buf.eraseData(2);
    // "abcdef" minus its first 2 bytes is "cdef", and appending "gh" gives "cdefgh", 6 bytes.
    buf.appendBuffer("gh", 2);
    ASSERT_EQ(buf.getLen(), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.getBuffer()), buf.getLen()), "cdefgh");
    char out[10] = {};
    // takeData removes from the front; out was zeroed, so STREQ finds the end after the 4 copied
    // bytes.
    EXPECT_EQ(buf.takeData(out, 4), 4u);
    EXPECT_STREQ(out, "cdef");
    // Asking for 10 when 2 remain returns 2 and empties the buffer.
    EXPECT_EQ(buf.takeData(out, 10), 2u);
    EXPECT_EQ(buf.getLen(), 0u);
    buf.eraseData(5);  // more than held: just empty
    EXPECT_EQ(buf.getLen(), 0u);
}

TEST(MyBufferTest, ScratchAreaDoesNotDisturbHeldBytes) {
    MyBuffer buf;
    buf.appendBuffer("xyz", 3);
    uint8_t* scratch = buf.scratchArea(1000);
    std::fill(scratch, scratch + 1000, 0xAA);
    // The scratch area must lie outside the held bytes, since filling all 1000 bytes leaves "xyz"
    // intact.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.getBuffer()), buf.getLen()), "xyz");
    buf.resetBuffer();
    EXPECT_EQ(buf.getLen(), 0u);
}

TEST(TextUtilTest, SplitTable) {
    struct Case {
        std::string text, sep;
        std::vector<std::string> pieces;
    } cases[] = {
        {"g1,g2,", ",", {"g1", "g2"}},
        {"g1", ",", {"g1"}},
        {"", ",", {}},
        {",", ",", {}},
        {"a,,b", ",", {"a", "b"}},
        {"AB-CD-123", "-", {"AB", "CD", "123"}},
        {"a::b::", "::", {"a", "b"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out;
        // The table shows that empty pieces are dropped, a trailing separator adds nothing, and
        // separators may be longer than one character; the streamed text names the failing case.
        EXPECT_EQ(strSplit(c.text, c.sep, out), c.pieces) << c.text;
    }
}

TEST(TextUtilTest, ReplaceChangesArgumentInPlace) {
    std::string text = "root $DOCROOT; listen $SRVPORT; alias $DOCROOT;";
    strReplace(text, "$DOCROOT", "/srv/files");
    strReplace(text, "$SRVPORT", "12380");
    EXPECT_EQ(text, "root /srv/files; listen 12380; alias /srv/files;");
    std::string self = "aa";
    // Searching resumes after each inserted replacement, so "aa" becomes "aaaa" rather than
    // growing forever.
    strReplace(self, "a", "aa");  // replacement containing the pattern must not loop
    EXPECT_EQ(self, "aaaa");
}

TEST(TextUtilTest, Utf8RoundTripAndBadBytes) {
    std::string text = "校园广播 \xF0\x9F\x94\x8A ok";
    // The round trip includes a four-byte UTF-8 sequence as well as three-byte ones.
    EXPECT_EQ(wstr2str(str2wstr(text)), text);
    // The first two bytes of a three-byte sequence give two wide characters, one replacement per
    // byte.
    EXPECT_EQ(str2wstr("\xE6\xA0").size(), 2u);  // truncated sequence: replacement per byte
}

TEST(TextUtilTest, Ip2StringFirstStoredByteFirst) {
    uint8_t bytes[4] = {192, 168, 1, 20};
    uint32_t stored;
    // memcpy keeps memory order whatever the endianness, so the byte stored first is printed
    // first.
    std::memcpy(&stored, bytes, 4);
    EXPECT_EQ(ip2string(stored), "192.168.1.20");
}

TEST(TextUtilTest, ToIntTakesOnlyWholeNumbersInRange) {
    struct Case {
        std::string text;
        bool ok;
        long value;
    };
    // The range -5..100 is inclusive at both ends; a sign of +, spaces, hex, fractions and
    // overflow all fail.
    const Case cases[] = {
        {"0", true, 0},
        {"100", true, 100},
        {"-5", true, -5},
        {"101", false, 0},
        {"-6", false, 0},
        {"", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5x", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long value = 0;
        EXPECT_EQ(toInt(c.text, -5, 100, value), c.ok);
        // value is compared only on success, since nothing is required of it after a failure.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(Md5Test, BlockAndFileForms) {
    EXPECT_EQ(getMd5("907580", 6), "0F3D58864D5E607B8809696A25DD9BF1");
    // getMd5 gives uppercase hex, and lowerHex is what the stored password form uses.
    EXPECT_EQ(lowerHex(getMd5("907580", 6)), "0f3d58864d5e607b8809696a25dd9bf1");
    EXPECT_EQ(getMd5("", 0), "D41D8CD98F00B204E9800998ECF8427E");

    TempDir dir;
    std::ofstream(dir.file("f.bin"), std::ios::binary) << "0123456789";
    std::string out;
    ASSERT_TRUE(getMd5(dir.file("f.bin"), out));
    EXPECT_EQ(out, getMd5("0123456789", 10));
    // Offset 2 and length 3 of "0123456789" cover "234".
    ASSERT_TRUE(getMd5(dir.file("f.bin"), out, 2, 3));
    EXPECT_EQ(out, getMd5("234", 3));
    // A length past the end is cut to the bytes present, so offset 8 gives "89".
    ASSERT_TRUE(getMd5(dir.file("f.bin"), out, 8, 100));  // range past the end
    EXPECT_EQ(out, getMd5("89", 2));
    EXPECT_FALSE(getMd5(dir.file("missing"), out));
}

TEST(SettingsTest, ReadWriteAndDefaults) {
    ScopedConfigHome home;
    const std::string key = "TervikSoft\\Sonavel";
    // Before any write, a missing string reads as empty and a missing integer as 0.
    EXPECT_EQ(getCurrentUserRegString(key, "DocDir"), "");
    EXPECT_EQ(getCurrentUserRegInt(key, "HttpPort"), 0);
    // Each backslash-separated part of the key becomes a folder under the config home, and the
    // last one gets ".conf".
    EXPECT_EQ(settingsFilePath(key), home.path() + "/TervikSoft/Sonavel.conf");

    // An '=' inside a value is kept, and writing DocDir a second time replaces the first value.
    ASSERT_TRUE(setCurrentUserRegString(key, "DocDir", "/srv/a=b"));
    ASSERT_TRUE(setCurrentUserRegString(key, "HttpPort", "8080"));
    ASSERT_TRUE(setCurrentUserRegString(key, "DocDir", "/srv/new"));
    EXPECT_EQ(getCurrentUserRegString(key, "DocDir"), "/srv/new");
    EXPECT_EQ(getCurrentUserRegInt(key, "HttpPort"), 8080);
    // A value with a newline is refused, because each entry takes one line.
    EXPECT_FALSE(setCurrentUserRegString(key, "Bad", "two\nlines"));
}

TEST(SettingsTest, CommentsAndSectionsAreIgnoredAndKept) {
    ScopedConfigHome home;
    const std::string key = "TervikSoft\\SonavelConfig\\SET";
    std::filesystem::create_directories(home.path() + "/TervikSoft/SonavelConfig");
    // Reading skips lines starting with '#' or ';' and section headers; writing changes only the
    // matching line and keeps all the others, as the comparison below checks.
    std::ofstream(settingsFilePath(key)) << "# note\n[section]\n;language=xx\nlanguage=en-US\n";
    EXPECT_EQ(getCurrentUserRegString(key, "language"), "en-US");
    ASSERT_TRUE(setCurrentUserRegString(key, "language", "zh-CN"));
    std::ifstream in(settingsFilePath(key));
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "# note\n[section]\n;language=xx\nlanguage=zh-CN\n");
}

TEST(PlatformTest, ClockFilesAndProcesses) {
    int64_t t0 = gettime2();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 19 rather than 20 allows for the clock's millisecond rounding.
    EXPECT_GE(gettime2() - t0, 19);

    TempDir dir;
    EXPECT_FALSE(isRegularFile(dir.path()));  // a folder is not an ordinary file
    std::ofstream(dir.file("x")) << "x";
    EXPECT_TRUE(isRegularFile(dir.file("x")));
    EXPECT_FALSE(getAppDir().empty());

    bool foundSelf = false;
    for (const auto& p : listProcesses()) {
        foundSelf = foundSelf || p.pid == getpid();
    }
    EXPECT_TRUE(foundSelf);
}

TEST(PlatformTest, DocumentsFolderFromUserDirs) {
    ScopedConfigHome home;
    // With the variable unset, the folder must come from user-dirs.dirs in the config home, with
    // its quotes removed.
    unsetenv("XDG_DOCUMENTS_DIR");
    std::ofstream(home.path() + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/data/docs\"\n";
    EXPECT_EQ(getDocumentsDir(), "/data/docs");
}

TEST(PlatformTest, SpawnedProgramWritesToTheGivenOutputWithDefaultSignals) {
    // What a server ignores and blocks (SIGPIPE, its stop signals) must not
    // reach the programs it starts.
    sigset_t stop, previousMask;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    // SIGTERM is blocked and SIGPIPE ignored in this process, as a server would have them, before
    // spawning.
    pthread_sigmask(SIG_BLOCK, &stop, &previousMask);
    struct sigaction ignore {
    }, previousPipe{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previousPipe);

    int out[2];
    // O_CLOEXEC keeps the pipe out of the child except for the write end handed over as its
    // output.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // cat prints the status of its own process, so the masks read are those of the spawned
    // program.
    const pid_t pid = spawnDetached("/bin/cat", {"/proc/self/status"}, "/", out[1]);
    // The parent's write end must be closed, or read below would never see end of file.
    close(out[1]);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    // The signal state is restored right after spawning, so the rest of the test process is
    // unaffected.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ASSERT_GT(pid, 0);
    std::string status;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        status.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int exitStatus = -1;
    waitpid(pid, &exitStatus, 0);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
    // Signal n is bit n - 1 of the masks the kernel shows.
    auto mask = [&status](const std::string& field) {
        // Searching from a newline matches only a whole field name; +3 skips the newline, the
        // colon and the tab. A missing field yields all bits set, so the checks fail.
        const size_t at = status.find("\n" + field + ":\t");
        return at == std::string::npos
                   ? ~0ull
                   : std::stoull(status.substr(at + field.size() + 3), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk"), 0u) << status;
    // Bit SIGPIPE-1 of the ignored mask must be clear in the child.
    EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(LoggerTest, FileRecordsCarryStampAndLevelAndRotateBySize) {
    TempDir dir;
    const std::string path = dir.file("sonavel.log");
    Logger logger;
    std::string error;
    // The limit is 200 bytes with 2 old files kept, as the checks below rely on.
    ASSERT_TRUE(logger.addFile(path, error, 200, 2)) << error;
    logger.warn("bad text: %s", "add-group");
    std::ifstream first(path);
    std::string line;
    ASSERT_TRUE(std::getline(first, line));
    // "2026-12-12 20:00:00.123 WARN bad text: add-group"
    ASSERT_GT(line.size(), 24u);
    // The stamp has a fixed width: the date at 0..9, milliseconds after position 19, and the level
    // starting at 24.
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[19], '.');
    EXPECT_EQ(line.substr(24), "WARN bad text: add-group");

    // Twenty records of about 70 bytes pass the 200-byte limit several times, forcing several
    // rotations.
    for (int i = 0; i < 20; ++i) {
        logger.error("record %02d of a log that outgrows its file", i);
    }
    // Only two old files are kept; none of them is much past the limit.
    EXPECT_TRUE(std::filesystem::exists(path + ".1"));
    EXPECT_TRUE(std::filesystem::exists(path + ".2"));
    EXPECT_FALSE(std::filesystem::exists(path + ".3"));
    for (const std::string& p : {path + ".1", path + ".2"}) {
        // Rotation happens once the limit is passed, so a file may exceed 200 by up to one record,
        // but never reaches 300.
        EXPECT_LT(std::filesystem::file_size(p), 300u);
    }
    // ".1" holds the most recently rotated records.
    std::ifstream newest(path + ".1");
    std::string last, text;
    while (std::getline(newest, text)) {
        last = text;
    }
    EXPECT_NE(last.find("ERROR record"), std::string::npos) << last;

    // A peer's text cannot start a line of its own.
    std::string forged;
    ASSERT_TRUE(logger.addFile(dir.file("forged.log"), error, 1 << 20, 1)) << error;
    // The newline and 0x7f in the argument must come out as \x0a and \x7f, so the fake second
    // record stays inside one line; the next check finds no second line.
    logger.warn("unhandled cmd: %s", "x\n2026-12-12 20:00:00.000 INFO audit: admin\x7f");
    std::ifstream lines(dir.file("forged.log"));
    ASSERT_TRUE(std::getline(lines, forged));
    EXPECT_EQ(forged.substr(24),
              "WARN unhandled cmd: x\\x0a2026-12-12 20:00:00.000 INFO audit: admin\\x7f");
    EXPECT_FALSE(std::getline(lines, forged));

    EXPECT_FALSE(logger.addFile(dir.file("no/such/folder/x.log"), error));
    EXPECT_FALSE(error.empty());
}

TEST(ServerSettingsFileTest, OwnFileElseTheMachinesElseTheNamedOne) {
    ScopedConfigHome home;
    unsetenv("SONAVEL_CONFIG");
    const std::string own = settingsFilePath(kServerSettingsKey);
    EXPECT_EQ(serverSettingsWritePath(), own);

    // A user without a file of their own reads the machine's, but writes
    // their own.
    TempDir machineDir;
    const std::string machine = machineDir.file("sonavel.conf");
    std::ofstream(machine) << "# the service's\nPort=47111\nRequireLogin=1\n";
    // The machine file variable is saved here and restored at the end so later tests see its
    // previous value.
    const char* before = std::getenv("SONAVEL_MACHINE_CONFIG");
    const std::string saved = before ? before : "";
    setenv("SONAVEL_MACHINE_CONFIG", machine.c_str(), 1);
    EXPECT_EQ(serverSettingsReadPath(), machine);
    EXPECT_EQ(getServerSettingInt("Port"), 47111);
    EXPECT_EQ(serverSettingsWritePath(), own);
    // The first write creates the user's own file, and from then on reads switch to it.
    ASSERT_TRUE(setServerSetting("Port", "47891"));
    EXPECT_EQ(serverSettingsReadPath(), own);
    EXPECT_EQ(getServerSettingInt("Port"), 47891);

    TempDir dir;
    const std::string named = dir.file("sonavel.conf");
    // SONAVEL_CONFIG wins for both reading and writing, and a missing named file reads as empty.
    setenv("SONAVEL_CONFIG", named.c_str(), 1);
    EXPECT_EQ(serverSettingsReadPath(), named);
    EXPECT_EQ(getServerSettingInt("Port"), 0) << "a named file that is missing reads as empty";
    ASSERT_TRUE(setServerSetting("Port", "47000"));
    EXPECT_EQ(getServerSettingInt("Port"), 47000);
    unsetenv("SONAVEL_CONFIG");
    EXPECT_EQ(getServerSettingInt("Port"), 47891);
    // RequireLogin came only from the machine file; once the user's own file exists, nothing is
    // merged from the machine's.
    EXPECT_EQ(getServerSettingInt("RequireLogin"), 0) << "one's own file, once there, is all";
    if (before) {
        setenv("SONAVEL_MACHINE_CONFIG", saved.c_str(), 1);
    } else {
        unsetenv("SONAVEL_MACHINE_CONFIG");
    }
}
