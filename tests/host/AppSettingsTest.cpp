/*
 * Checks how stored settings become the document and files folders, the three ports, the login
 * flag and the version the server uses. Each test writes values under kSettingsKey through
 * setCurrentUserRegString and reads them back through the getters, with SONAVEL_CONFIG naming that
 * key's settings file for the test's duration. Absent or unusable values fall back to defaults,
 * and reading a default writes nothing back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/Platform.h"
#include "common/Settings.h"
#include "server/host/AppSettings.h"
#include "tests/support/TempDir.h"

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    // Named outright, so that a missing file reads as empty even on a
    // machine whose package installed /etc/sonavel/sonavel.conf.
    void SetUp() override { setenv("SONAVEL_CONFIG", settingsFilePath(kSettingsKey).c_str(), 1); }
    void TearDown() override { unsetenv("SONAVEL_CONFIG"); }

    // A failed ASSERT here returns only from this helper, so the calling test goes on and reports
    // its own expectations as well.
    void set(const char* name, const std::string& value) {
        ASSERT_TRUE(setCurrentUserRegString(kSettingsKey, name, value));
    }
    ScopedConfigHome home_;
};

}  // namespace

TEST_F(AppSettingsTest, DocDirDefaultsToDocumentsAndIsNotWrittenBack) {
    TempDir docs;
    setenv("XDG_DOCUMENTS_DIR", docs.path().c_str(), 1);
    EXPECT_EQ(getDocDir(), docs.path() + "/Sonavel");
    EXPECT_EQ(getFilesDir(), docs.path() + "/Sonavel/Files");
    // Reading both defaults must not create the settings file.
    EXPECT_FALSE(std::filesystem::exists(settingsFilePath(kSettingsKey)));

    set("DocDir", "");
    EXPECT_EQ(getDocDir(), docs.path() + "/Sonavel");
    unsetenv("XDG_DOCUMENTS_DIR");
    // With XDG_DOCUMENTS_DIR unset, an empty DocDir still falls back to Sonavel under whatever
    // getDocumentsDir gives.
    EXPECT_EQ(getDocDir(), getDocumentsDir() + "/Sonavel");
}

TEST_F(AppSettingsTest, DocDirIsTakenUnchanged) {
    set("DocDir", "/srv/school audio/");
    EXPECT_EQ(getDocDir(), "/srv/school audio/");
    // No trailing slash is trimmed: "/Files" is appended to the stored text as it stands, which
    // gives the doubled slash.
    EXPECT_EQ(getFilesDir(), "/srv/school audio//Files");
}

TEST_F(AppSettingsTest, PortsFallBackOnMissingZeroOrImpossibleValues) {
    struct Case {
        const char* stored;  // nullptr: value absent
        // Any value from 1 to 65535 is taken for all three ports; absent, 0, 65536, negative or
        // non-numeric values give each port its own default (12380, 37891, 37892).
        uint16_t httpPort, port, webSocketPort;
    } cases[] = {
        {nullptr, 12380, 37891, 37892}, {"0", 12380, 37891, 37892},
        {"8080", 8080, 8080, 8080},     {"65535", 65535, 65535, 65535},
        {"65536", 12380, 37891, 37892}, {"-80", 12380, 37891, 37892},
        {"web", 12380, 37891, 37892},   {"1", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        // The file is removed at the start of each case, so an "(absent)" case cannot see values
        // an earlier case stored.
        std::filesystem::remove(settingsFilePath(kSettingsKey));
        if (c.stored) {
            set("HttpPort", c.stored);
            set("Port", c.stored);
            set("WebSocketPort", c.stored);
        }
        EXPECT_EQ(getHttpPort(), c.httpPort);
        EXPECT_EQ(getPort(), c.port);
        EXPECT_EQ(getWebSocketPort(), c.webSocketPort);
    }
}

TEST_F(AppSettingsTest, RequireLoginOnlyWhenOne) {
    EXPECT_FALSE(getRequireLogin());
    set("RequireLogin", "1");
    EXPECT_TRUE(getRequireLogin());
    set("RequireLogin", "2");
    // Only the exact value 1 turns login on: "2" reads as off, like an absent value.
    EXPECT_FALSE(getRequireLogin());
}

TEST_F(AppSettingsTest, VersionIsTheProjectVersion) {
    EXPECT_EQ(getAppVersion(), "1.0.4");
}
