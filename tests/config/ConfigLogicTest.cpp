/*
 * Tests the configuration tool's logic, mostly through tables of inputs and expected outputs. The
 * areas covered are address filtering and joining, log line text and the log path, the log-on
 * autostart entry, the administrator password reset and settings table in an SQLite file, stored
 * settings, language choice and translation files, and command-line mode and display detection.
 * Helpers in the anonymous namespace open the database file directly with SQLite, so tests can set
 * it up and inspect it apart from the code under test. Tests that change environment variables
 * save the old values first and put them back at the end. Several tests clear loadedLanguage(),
 * the shared table that loadLanguage fills and translate reads, so later tests start with no
 * language loaded.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "common/Md5.h"
#include "common/Settings.h"
#include "common/TextUtil.h"
#include "config/Addresses.h"
#include "config/AutoStart.h"
#include "config/ConfigDatabase.h"
#include "config/ConfigSettings.h"
#include "config/Language.h"
#include "config/LanguageFile.h"
#include "config/ServerControl.h"
#include "config/StartMode.h"
#include "server/db/Schema.h"
#include "tests/config/FakePrograms.h"
#include "tests/support/DatabaseFiles.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

// Runs sql on the file directly, as the server would have.
void exec(const std::string& dbPath, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    // ASSERT_EQ in a void helper returns only from this helper, not from the calling test; the sql
    // text is streamed into the message so a failure shows which statement broke.
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

// Rows of account as "name|password|role|groups", NULL shown as "<null>".
std::vector<std::string> accounts(const std::string& dbPath) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_stmt* stmt = nullptr;
    // Ordering by userName makes the row list deterministic so it can be compared with a fixed
    // vector; if the table is missing, prepare fails, stmt is left null and the loop guard yields
    // an empty list.
    sqlite3_prepare_v2(db, "select * from account order by userName", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        // Only the first four columns are read, in table order, matching the layout of
        // kAccountTable.
        for (int i = 0; i < 4; ++i) {
            const unsigned char* v = sqlite3_column_text(stmt, i);
            // The separator goes before every column but the first; a NULL column gives a null
            // text pointer and is shown as <null>, so a NULL groups value can be told apart from
            // an empty one.
            row += (i ? "|" : "") + (v ? std::string(reinterpret_cast<const char*>(v)) : "<null>");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Schema for the account table in the reset tests; UNIQUE(userName) lets a name appear in at most
// one row.
const char* kAccountTable =
    "create table IF NOT EXISTS account(userName text, password text, role text, groups text, "
    "UNIQUE(userName))";

}  // namespace

TEST(AddressesTest, FilterTable) {
    struct Case {
        const char* address;
        bool shown;
    } cases[] = {
        {"192.168.1.10", true}, {"10.0.169.5", true}, {"172.16.0.1", true},
        {"0.0.0.0", false},     {"127.0.0.1", false}, {"169.254.1.2", false},
        {"169.1.1.1", false},   {"127.0.0.2", true},  {"16.9.0.1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isShownAddress(c.address), c.shown) << c.address;
    }
}

// Addresses are joined with ';' and a newline follows the third address and then every second one;
// with exactly three the newline ends the text without a ';' (A;B;C\n), with four the third keeps
// its ';' before the break (A;B;C;\nD), and with six breaks come after C and E.
TEST(AddressesTest, JoinBreaksAfterThirdAndEveryOtherAddress) {
    using List = std::vector<std::string>;
    EXPECT_EQ(joinAddresses(List{}), "");
    EXPECT_EQ(joinAddresses(List{"A"}), "A");
    EXPECT_EQ(joinAddresses(List{"A", "B"}), "A;B");
    EXPECT_EQ(joinAddresses(List{"A", "B", "C"}), "A;B;C\n");
    EXPECT_EQ(joinAddresses(List{"A", "B", "C", "D"}), "A;B;C;\nD");
    EXPECT_EQ(joinAddresses(List{"A", "B", "C", "D", "E", "F"}), "A;B;C;\nD;E;\nF");
}

TEST(AddressesTest, LocalAddressesLeaveOutLoopbackAndLinkLocal) {
    // Runs on the machine's real interfaces, so the list may be empty and check nothing; each
    // address returned must pass the filter and parse as four dotted decimal numbers.
    for (const auto& address : getLocalAddresses()) {
        EXPECT_TRUE(isShownAddress(address)) << address;
        unsigned a, b, c, d;
        EXPECT_EQ(sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4) << address;
    }
}

// logLineText drops a leading timestamp and the level word after it. A level word is dropped only
// as a whole word (INFORMATION stays), and a line without one keeps everything after the stamp. A
// stamp with nothing after it, a cut-off stamp, a line without a stamp and an empty line all come
// back unchanged.
TEST(ServerLogTest, LineAsAPersonReadsIt) {
    const struct {
        const char* line;
        const char* text;
    } cases[] = {
        {"2026-12-12 20:00:00.123 INFO sonavel 1.0.4 starting", "sonavel 1.0.4 starting"},
        {"2026-12-12 20:00:00.123 WARN disk nearly full", "disk nearly full"},
        {"2026-12-12 20:00:00.123 ERROR database cannot be used", "database cannot be used"},
        {"2024-05-06 07:08:09.123 no level word", "no level word"},
        {"app ALREADY_EXISTS", "app ALREADY_EXISTS"},
        // A level word is only one after a stamp.
        {"INFO alone", "INFO alone"},
        {"2026-12-12 20:00:00.123 INFORMATION x", "INFORMATION x"},
        {"2026-12-12 20:00:00.123 ", "2026-12-12 20:00:00.123 "},
        {"2026-12-12 20:00", "2026-12-12 20:00"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logLineText(c.line), c.text) << c.line;
    }
}

TEST(ServerLogTest, PathInTheUsersStateFolder) {
    const char* previousHome = std::getenv("HOME");
    const std::string keptHome = previousHome ? previousHome : "";
    // XDG_STATE_HOME is remembered as present or absent so it can be put back as it was, unset
    // included.
    const char* previousState = std::getenv("XDG_STATE_HOME");
    const std::string keptState = previousState ? previousState : "";
    // A fixed HOME makes the fallback path predictable.
    setenv("HOME", "/home/bell", 1);
    // Unset, empty and relative XDG_STATE_HOME values all fall back to HOME/.local/state; only an
    // absolute value is used as the base, with the tool's folder and log name appended.
    const struct {
        const char* stateHome;  // nullptr: unset
        const char* path;
    } cases[] = {
        {nullptr, "/home/bell/.local/state/sonavel/sonavel.log"},
        {"", "/home/bell/.local/state/sonavel/sonavel.log"},
        {"relative/state", "/home/bell/.local/state/sonavel/sonavel.log"},
        {"/var/tmp/state", "/var/tmp/state/sonavel/sonavel.log"},
    };
    for (const auto& c : cases) {
        c.stateHome ? setenv("XDG_STATE_HOME", c.stateHome, 1) : unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(serverLogPath(), c.path) << (c.stateHome ? c.stateHome : "unset");
    }
    setenv("HOME", keptHome.c_str(), 1);
    previousState ? setenv("XDG_STATE_HOME", keptState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
}

TEST(AutoStartTest, EntryWrittenAndRemoved) {
    ScopedConfigHome home;
    // The entry path is expected under home.path(), the scoped config home, so writing and
    // removing the entry stays inside the test's folder.
    EXPECT_EQ(autostartEntryPath(), home.path() + "/autostart/sonavel.desktop");
    EXPECT_FALSE(autostartEntryExists());

    ASSERT_TRUE(writeAutostartEntry("/opt/sonavel/SonavelConfig"));
    EXPECT_TRUE(autostartEntryExists());
    std::string text = readFile(autostartEntryPath());
    // rfind from position 0 succeeds only at the start, so this checks that the text begins with
    // the desktop entry group header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The executable path is quoted and followed by --start, the option parseStartMode maps to
    // StartMode::Start.
    EXPECT_NE(text.find("\nExec=\"/opt/sonavel/SonavelConfig\" --start\n"), std::string::npos);

    ASSERT_TRUE(removeAutostartEntry());
    EXPECT_FALSE(autostartEntryExists());
    EXPECT_TRUE(removeAutostartEntry());  // nothing left to remove is still success
}

// Expected Exec lines are C++ literals, so each backslash is doubled in the source. In the
// produced text a space needs only the surrounding quotes. A double quote, dollar sign or backtick
// each get two backslashes in front, a single backslash becomes four, and a percent sign is
// doubled.
TEST(AutoStartTest, ReservedCharactersInThePathAreEscaped) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/opt/my apps/SonavelConfig", "Exec=\"/opt/my apps/SonavelConfig\" --start"},
        {"/opt/a\"b/SonavelConfig", "Exec=\"/opt/a\\\\\"b/SonavelConfig\" --start"},
        {"/opt/$x`y/SonavelConfig", "Exec=\"/opt/\\\\$x\\\\`y/SonavelConfig\" --start"},
        {"/opt/a\\b/SonavelConfig", "Exec=\"/opt/a\\\\\\\\b/SonavelConfig\" --start"},
        {"/opt/100%/SonavelConfig", "Exec=\"/opt/100%%/SonavelConfig\" --start"},
    };
    for (const auto& c : cases) {
        // Newlines on both sides make only a whole Exec line match; the full entry text is printed
        // on failure.
        EXPECT_NE(autostartEntryText(c.path).find(std::string("\n") + c.exec + "\n"),
                  std::string::npos)
            << autostartEntryText(c.path);
    }
}

// dir is declared before db, so it is constructed first and db can name a file inside it; each
// test gets a fresh folder.
class PasswordResetTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string db = dir.file("sonavel.db");
};

TEST_F(PasswordResetTest, ReplacesTheAdministratorRowWithTheDefaultDigest) {
    // The expected digest is checked again against kDefaultAdminPassword at the end of
    // HeadlessResetUsesTheDocumentFolder.
    EXPECT_EQ(defaultAdminDigest(), "0f3d58864d5e607b8809696a25dd9bf1");
    exec(db, kAccountTable);
    exec(db, "insert into account values('admin', 'forgotten', 'admin', '')");
    exec(db, "insert into account values('teacher', 'abc', 'user', 'g1,')");

    ASSERT_TRUE(resetAdminPassword(db));
    // The admin row's groups column goes from '' to NULL, which shows the row is replaced rather
    // than updated in place; the other account is left as it was.
    EXPECT_EQ(accounts(db), (std::vector<std::string>{
                                "admin|0f3d58864d5e607b8809696a25dd9bf1|admin|<null>",
                                "teacher|abc|user|g1,",
                            }));
}

TEST_F(PasswordResetTest, FailsWithoutAccountTableOrDatabaseFolder) {
    // The first file has a settings table but no account table; the second path lies in a folder
    // that does not exist.
    exec(db, "create table settings(password text, extra_json_dict text)");
    EXPECT_FALSE(resetAdminPassword(db));
    EXPECT_FALSE(resetAdminPassword(dir.file("missing/sonavel.db")));
}

TEST_F(PasswordResetTest, WaitsOnALockedDatabaseThenFails) {
    exec(db, kAccountTable);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    // begin exclusive takes the write lock at once and keeps it until commit, so the reset, given
    // 200 as its second argument, must give up with false; after the commit the same call
    // succeeds.
    ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(resetAdminPassword(db, 200));
    ASSERT_EQ(sqlite3_exec(holder, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_TRUE(resetAdminPassword(db, 200));
}

TEST_F(PasswordResetTest, DamagedDatabaseIsLeftAsItIs) {
    writeDamagedDatabase(db);
    // The file is compared byte for byte before and after, so neither call may rewrite or repair
    // the damaged file.
    const std::string before = readFile(db);
    EXPECT_FALSE(resetAdminPassword(db));
    EXPECT_FALSE(createSettingsTable(db));
    EXPECT_EQ(readFile(db), before);
}

TEST_F(PasswordResetTest, SettingsTableIsCreatedOnce) {
    // Creation reports true only the first time; a second call on the same file, or a path in a
    // missing folder, gives false.
    EXPECT_TRUE(createSettingsTable(db));
    EXPECT_FALSE(createSettingsTable(db));
    EXPECT_FALSE(createSettingsTable(dir.file("missing/sonavel.db")));
}

TEST_F(PasswordResetTest, HeadlessResetUsesTheDocumentFolder) {
    ScopedConfigHome home;
    // The document folder is pointed at the temp folder, so the headless reset acts on db there.
    ASSERT_TRUE(setDocDir(dir.path()));
    ServerControl control(dir.path(), "nonexistent-sv");
    std::ostringstream out;
    // With no language loaded, the output is the untranslated source text.
    loadedLanguage().clear();
    // runHeadless gives exit status 1 while the database has no account table and 0 once the table
    // exists, printing the failure and success texts respectively.
    EXPECT_EQ(runHeadless(StartMode::ResetPassword, control, out), 1);
    EXPECT_EQ(out.str(), "密码重置失败\n");
    exec(db, kAccountTable);
    // The stream is emptied between runs so the second output is checked on its own.
    out.str("");
    EXPECT_EQ(runHeadless(StartMode::ResetPassword, control, out), 0);
    EXPECT_EQ(out.str(), "密码重置成功: admin 的密码现在是 907580\n");
    // The password shown is the one whose digest the reset stores.
    EXPECT_EQ(lowerHex(getMd5(kDefaultAdminPassword, 6)), defaultAdminDigest());
}

TEST(ConfigSettingsTest, DocDirDefaultsToDocumentsAndNoLanguageIsChosen) {
    ScopedConfigHome home;
    TempDir docs;
    // XDG_DOCUMENTS_DIR is set to a temp folder so the default document folder, a subfolder of it,
    // is predictable.
    setenv("XDG_DOCUMENTS_DIR", docs.path().c_str(), 1);
    EXPECT_EQ(getDocDir(), docs.path() + "/Sonavel");
    EXPECT_EQ(storedLanguage(), "");  // the locale decides
    ASSERT_TRUE(setDocDir("/srv/bell"));
    EXPECT_EQ(getDocDir(), "/srv/bell");
    EXPECT_EQ(databasePath(getDocDir()), "/srv/bell/sonavel.db");
    // An empty value is accepted and makes getDocDir return the default again.
    ASSERT_TRUE(setDocDir(""));  // a cleared field means the default again
    EXPECT_EQ(getDocDir(), docs.path() + "/Sonavel");
    // The language is stored under kToolSettingsKey and read back by storedLanguage;
    // settingsFilePath shows the file it lands in under the config home.
    ASSERT_TRUE(setCurrentUserRegString(kToolSettingsKey, "language", "English"));
    EXPECT_EQ(storedLanguage(), "English");
    EXPECT_EQ(settingsFilePath(kToolSettingsKey),
              home.path() + "/TervikSoft/SonavelConfig/SET.conf");
    unsetenv("XDG_DOCUMENTS_DIR");
}

// mapLanguageTag maps old setting names only in their exact case (English to en-US, english
// unchanged) and passes other settings through. getCompatibleLanguageName then picks the file.
// zh_tw and zh-Hant lead to zh-TW, zh-Hans and zh to zh-CN, en to en-US, and de-de gets an
// upper-case region.
TEST(LanguageTest, SettingToFileNameTable) {
    struct Case {
        const char* setting;
        const char* tag;
        const char* file;
    } cases[] = {
        {"zh-CN", "zh-CN", "./language/SonavelConfig.zh-CN.xml"},
        {"ChineseTraditional", "zh-TW", "./language/SonavelConfig.zh-TW.xml"},
        {"English", "en-US", "./language/SonavelConfig.en-US.xml"},
        {"english", "english", "./language/SonavelConfig.english.xml"},
        {"chinesetraditional", "chinesetraditional",
         "./language/SonavelConfig.chinesetraditional.xml"},
        {"en-US", "en-US", "./language/SonavelConfig.en-US.xml"},
        {"zh_tw", "zh_tw", "./language/SonavelConfig.zh-TW.xml"},
        {"zh-Hant", "zh-Hant", "./language/SonavelConfig.zh-TW.xml"},
        {"zh-Hans", "zh-Hans", "./language/SonavelConfig.zh-CN.xml"},
        {"zh", "zh", "./language/SonavelConfig.zh-CN.xml"},
        {"en", "en", "./language/SonavelConfig.en-US.xml"},
        {"de-de", "de-de", "./language/SonavelConfig.de-DE.xml"},
    };
    for (const auto& c : cases) {
        std::string tag = mapLanguageTag(c.setting);
        EXPECT_EQ(tag, c.tag) << c.setting;
        EXPECT_EQ(languageFilePath(getCompatibleLanguageName(tag)), c.file) << c.setting;
    }
}

// Against the shipped files, Chinese locales for Taiwan and Hong Kong give zh-TW and other Chinese
// ones zh-CN. Anything else falls back to en-US, including German, C, POSIX, an empty value and a
// path-like value.
TEST(LanguageTest, LocaleChoosesAmongTheShippedFiles) {
    const struct {
        const char* locale;
        const char* name;
    } cases[] = {
        {"zh_CN.UTF-8", "zh-CN"},
        {"zh_TW.UTF-8", "zh-TW"},
        {"zh_HK.UTF-8", "zh-TW"},
        {"zh_SG", "zh-CN"},
        {"zh_MY.UTF-8", "zh-CN"},
        {"zh", "zh-CN"},
        {"en_US.UTF-8", "en-US"},
        {"en_GB.UTF-8", "en-US"},
        {"de_DE.UTF-8@euro", "en-US"},
        {"C.UTF-8", "en-US"},
        {"C", "en-US"},
        {"POSIX", "en-US"},
        {"", "en-US"},
        {"../zh_CN", "en-US"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(languageForLocale(c.locale, SONAVEL_LANGUAGE_DIR), c.name) << c.locale;
    }
    // A language the tool gets a file for is taken as it comes.
    TempDir dir;
    // A de-DE file written into a temp folder makes that language available there, but only for
    // the exact region: de_AT still falls back to en-US.
    std::ofstream(languageFilePath("de-DE", dir.path())) << "<language/>";
    EXPECT_EQ(languageForLocale("de_DE.UTF-8", dir.path()), "de-DE");
    EXPECT_EQ(languageForLocale("de_AT.UTF-8", dir.path()), "en-US");
}

TEST(LanguageTest, LocaleVariablesInTheirOrder) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string kept[3];
    bool had[3];
    // Each variable is saved with a presence flag so the restore at the end can unset the ones
    // that had no value.
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        kept[i] = value ? value : "";
    }
    // messagesLocale takes LC_ALL, then LC_MESSAGES, then LANG, skipping empty values; when every
    // one is empty or unset it returns an empty string.
    const struct {
        const char* all;  // nullptr: unset
        const char* messages;
        const char* lang;
        const char* locale;
    } cases[] = {
        {"zh_TW.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "zh_TW.UTF-8"},
        {"", "en_US.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"},
        {nullptr, nullptr, "zh_CN.UTF-8", "zh_CN.UTF-8"},
        {nullptr, "", "", ""},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.all, c.messages, c.lang};
        for (int i = 0; i < 3; ++i) {
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        }
        EXPECT_EQ(messagesLocale(), c.locale);
    }
    for (int i = 0; i < 3; ++i) {
        had[i] ? setenv(names[i], kept[i].c_str(), 1) : unsetenv(names[i]);
    }
}

TEST(LanguageTest, SectionKeyIsTheDialogSourceName) {
    // translationSectionKey is the dialog source name in lower case. getFileName drops folders,
    // split on / or \, and the last extension, then appends ext with one dot whether or not ext
    // starts with one. A name that starts with a dot keeps it, and a path ending in / gives an
    // empty name.
    EXPECT_EQ(translationSectionKey(), "sonavelconfigdlg");
    struct Case {
        const char* path;
        const char* ext;
        const char* name;
    } cases[] = {
        {"SonavelConfigDlg.cpp", "", "SonavelConfigDlg"},
        {"src/config/SonavelConfigDlg.cpp", "", "SonavelConfigDlg"},
        {"C:\\src\\SonavelConfigDlg.cpp", "", "SonavelConfigDlg"},
        {"archive.tar.gz", "", "archive.tar"},
        {"notes", "xml", "notes.xml"},
        {"a/b.txt", ".xml", "b.xml"},
        {".hidden", "", ".hidden"},
        {"dir/", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getFileName(c.path, c.ext), c.name) << c.path;
    }
}

// Each shipped file must hold every listed text: dialog texts under dialogSectionKey(102) and
// run-time texts under translationSectionKey(). zh-CN must translate each text to itself and en-US
// to something different. In all three, %1 must appear in the translation exactly when it appears
// in the source.
TEST(LanguageTest, ShippedFilesTranslateEveryText) {
    const char* dialogTexts[] = {
        "配置程序", "设置",       "文件存储目录：", "更改目录需要重新运行服务器程序",
        "IP：",     "服务器",     "正在运行",       "运行",
        "停止",     "开机自启动", "重置密码"};
    const char* runTimeTexts[] = {"服务正在运行",
                                  "服务已停止",
                                  "密码重置成功",
                                  "密码重置失败",
                                  "正在启动服务",
                                  "服务启动失败",
                                  "把 admin 的密码重置为默认密码吗？",
                                  "是",
                                  "否",
                                  "admin 的密码现在是 %1",
                                  "服务器日志：%1",
                                  "用法：",
                                  "不带选项时打开配置窗口（需要图形显示）。",
                                  "启动服务器后退出（用于登录时启动）",
                                  "显示本用户的服务器是否正在运行（运行时退出状态为 0）",
                                  "停止本用户的服务器及其网页服务器",
                                  "把 admin 的密码重置为默认密码 %1",
                                  "显示本说明",
                                  "本工具启动的服务器把日志写入 %1",
                                  "没有图形显示，无法打开配置窗口；不用窗口的用法见 --help"};
    for (const char* tag : {"zh-CN", "zh-TW", "en-US"}) {
        std::string path = std::string(SONAVEL_LANGUAGE_DIR) + "/SonavelConfig." + tag + ".xml";
        // ASSERT_TRUE ends the test if a shipped file fails to load, since the lookups after it
        // would be meaningless.
        ASSERT_TRUE(loadLanguage(path)) << path;
        const LanguageTable& table = loadedLanguage();
        for (const char* text : dialogTexts) {
            EXPECT_TRUE(table.contains(dialogSectionKey(102), text)) << tag << " " << text;
        }
        for (const char* text : runTimeTexts) {
            EXPECT_TRUE(table.contains(translationSectionKey(), text)) << tag << " " << text;
            std::string translated = translate(text, translationSectionKey());
            if (std::string(tag) == "zh-CN") {
                EXPECT_EQ(translated, text);
            } else if (std::string(tag) == "en-US") {
                EXPECT_NE(translated, text) << tag << " " << text;
            }
            // What is filled in must still have its place.
            EXPECT_EQ(translated.find("%1") != std::string::npos,
                      std::string(text).find("%1") != std::string::npos)
                << tag << " " << text;
        }
        // The check box starts the server when the user logs on, not at boot.
        const std::string logOn = table.lookup(dialogSectionKey(102), "开机自启动");
        EXPECT_EQ(logOn.find("开机"), std::string::npos) << tag;
        EXPECT_EQ(logOn.find("開機"), std::string::npos) << tag;
    }
    // With en-US loaded, a known text and a dialog button translate, while an unknown text and a
    // text asked for under another section come back unchanged.
    ASSERT_TRUE(loadLanguage(std::string(SONAVEL_LANGUAGE_DIR) + "/SonavelConfig.en-US.xml"));
    EXPECT_EQ(translate("服务正在运行", "sonavelconfigdlg"), "The service is running");
    EXPECT_EQ(loadedLanguage().lookup(dialogSectionKey(102), "运行"), "Run");
    EXPECT_EQ(translate("未知文本", "sonavelconfigdlg"), "未知文本");
    EXPECT_EQ(translate("服务正在运行", "othersection"), "服务正在运行");
    // Clearing leaves no language loaded for later tests.
    loadedLanguage().clear();
}

TEST(LanguageTest, MissingOrMalformedFileLeavesTextsUntranslated) {
    TempDir dir;
    // The en-US file is loaded first so the failed load after it shows that a failure empties the
    // table rather than keeping the previous language.
    ASSERT_TRUE(loadLanguage(std::string(SONAVEL_LANGUAGE_DIR) + "/SonavelConfig.en-US.xml"));
    EXPECT_FALSE(loadLanguage(dir.file("none.xml")));
    EXPECT_TRUE(loadedLanguage().empty());

    // The broken inputs are an unclosed element, a wrong root element and an empty file.
    const char* broken[] = {
        "<language><section key=\"sonavelconfigdlg\"><text source=\"运行\">Run</section>",
        "<other/>",
        "",
    };
    for (const char* text : broken) {
        // Reloading en-US before each bad file makes every case start from a filled table.
        ASSERT_TRUE(loadLanguage(std::string(SONAVEL_LANGUAGE_DIR) + "/SonavelConfig.en-US.xml"));
        std::ofstream(dir.file("bad.xml"), std::ios::trunc) << text;
        EXPECT_FALSE(loadLanguage(dir.file("bad.xml"))) << text;
        EXPECT_EQ(translate("服务正在运行", "sonavelconfigdlg"), "服务正在运行") << text;
    }
}

// parseStartMode skips the program name and the -platform pair, and the first recognised option
// decides (--status before --start, --help before --stop); -h counts as help, and an unknown
// option such as --started gives the dialog.
TEST(StartModeTest, OptionTable) {
    struct Case {
        std::vector<const char*> args;
        StartMode mode;
    } cases[] = {
        {{"SonavelConfig"}, StartMode::Dialog},
        {{"SonavelConfig", "--start"}, StartMode::Start},
        {{"SonavelConfig", "-platform", "offscreen", "--start"}, StartMode::Start},
        {{"SonavelConfig", "--status"}, StartMode::Status},
        {{"SonavelConfig", "--stop"}, StartMode::Stop},
        {{"SonavelConfig", "--reset-password"}, StartMode::ResetPassword},
        {{"SonavelConfig", "--status", "--start"}, StartMode::Status},
        {{"SonavelConfig", "--started"}, StartMode::Dialog},
        {{"SonavelConfig", "--help"}, StartMode::Help},
        {{"SonavelConfig", "-platform", "offscreen", "-h"}, StartMode::Help},
        {{"SonavelConfig", "--help", "--stop"}, StartMode::Help},
        {{"--start"}, StartMode::Dialog},  // the program name is no option
    };
    for (const auto& c : cases) {
        // The last argument is printed on failure to name the case.
        EXPECT_EQ(parseStartMode(static_cast<int>(c.args.size()), c.args.data()), c.mode)
            << c.args.back();
    }
}

TEST(StartModeTest, HelpListsTheOptionsAndTheLogFile) {
    PrivateServerPlace place;
    TempDir dir;
    ServerControl control(dir.path());
    ASSERT_TRUE(loadLanguage(std::string(SONAVEL_LANGUAGE_DIR) + "/SonavelConfig.en-US.xml"));
    std::ostringstream out;
    EXPECT_EQ(runHeadless(StartMode::Help, control, out), 0);
    // The expected text ends with place.logPath(), so the help must name the same log file that
    // the test's place object reports.
    EXPECT_EQ(out.str(),
              "Usage: SonavelConfig [--start | --status | --stop | --reset-password | --help]\n"
              "Without an option it opens the configuration window (needs a display).\n"
              "  --start           start the server, then end (used at log-on)\n"
              "  --status          say whether this user's server is running (exit status 0 "
              "when it is)\n"
              "  --stop            stop this user's server and its web server\n"
              "  --reset-password  reset the password of admin to the default, 907580\n"
              "  --help            show this text\n"
              "A server started by this tool writes its log to " +
                  place.logPath() + "\n");
    loadedLanguage().clear();
}

TEST(StartModeTest, DisplayFromTheEnvironmentOrThePlatformArgument) {
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::string kept[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        kept[i] = value ? value : "";
        // Every variable is removed first so each case sees only the one it sets.
        unsetenv(names[i]);
    }
    // Any of DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM being set counts as a display, as does a
    // -platform or --platform argument after the program name.
    const struct {
        const char* variable;  // set to a value; nullptr: none
        std::vector<const char*> args;
        bool display;
    } cases[] = {
        {nullptr, {"SonavelConfig"}, false},
        {"DISPLAY", {"SonavelConfig"}, true},
        {"WAYLAND_DISPLAY", {"SonavelConfig"}, true},
        {"QT_QPA_PLATFORM", {"SonavelConfig"}, true},
        {nullptr, {"SonavelConfig", "-platform", "offscreen"}, true},
        {nullptr, {"SonavelConfig", "--platform", "offscreen"}, true},
        {nullptr, {"-platform"}, false},  // the program name is no argument
    };
    for (const auto& c : cases) {
        if (c.variable) {
            setenv(c.variable, "x", 1);
        }
        EXPECT_EQ(hasDisplay(static_cast<int>(c.args.size()), c.args.data()), c.display)
            << (c.variable ? c.variable : c.args.back());
        // The variable is unset again after its case so cases do not add up.
        if (c.variable) {
            unsetenv(c.variable);
        }
    }
    // Only variables that were set before are put back; the others stay unset from the first loop.
    for (int i = 0; i < 3; ++i) {
        if (had[i]) {
            setenv(names[i], kept[i].c_str(), 1);
        }
    }
}
