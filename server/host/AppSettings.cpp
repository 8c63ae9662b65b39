/*
 * Turns raw server settings into paths, ports and flags, with a default wherever a setting is
 * missing or unusable; nothing is cached.
 */
#include "server/host/AppSettings.h"

#include "common/Platform.h"

namespace {

uint16_t portSetting(const char* name, uint16_t fallback) {
    int value = getServerSettingInt(name);
    // Out-of-range numbers cannot be ports; treat them like a missing value.
    return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : fallback;
}

}  // namespace

std::string getDocDir() {
    std::string dir = getServerSetting("DocDir");
    return dir.empty() ? getDocumentsDir() + "/Sonavel" : dir;
}

bool isDocDirSet() {
    return !getServerSetting("DocDir").empty();
}

std::string getFilesDir() {
    return getDocDir() + "/Files";
}

uint16_t getHttpPort() {
    return portSetting("HttpPort", kDefaultHttpPort);
}

uint16_t getPort() {
    return portSetting("Port", kDefaultPort);
}

uint16_t getWebSocketPort() {
    return portSetting("WebSocketPort", kDefaultWebSocketPort);
}

std::string getWebServerDir() {
    return webServerDirOf(getAppDir());
}

bool getRequireLogin() {
    // Only exactly 1 turns login on; any other value leaves it off.
    return getServerSettingInt("RequireLogin") == 1;
}

std::string getAppVersion() {
    return SONAVEL_VERSION;
}
