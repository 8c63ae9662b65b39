/*
 * Reads go to the read path and writes go to the write path. So the first setting a user saves
 * creates their own file, which from then on hides the machine's file from that user's reads.
 */
#include "common/ServerSettingsFile.h"

#include <cstdlib>

#include "common/Platform.h"
#include "common/Settings.h"

std::string serverSettingsWritePath() {
    if (const char* path = std::getenv("SONAVEL_CONFIG"); path && *path) {
        return path;
    }
    return settingsFilePath(kServerSettingsKey);
}

std::string serverSettingsReadPath() {
    const std::string own = serverSettingsWritePath();
    const char* named = std::getenv("SONAVEL_MACHINE_CONFIG");
    const std::string machine = named ? named : kMachineServerSettings;
    // A SONAVEL_CONFIG that is set, even to an empty value, keeps reads on the user's side. The
    // machine's file is chosen only when the user's file is missing and the machine path is
    // non-empty and names a regular file.
    if (std::getenv("SONAVEL_CONFIG") || isRegularFile(own) || machine.empty() ||
        !isRegularFile(machine)) {
        return own;
    }
    return machine;
}

std::string getServerSetting(const std::string& name) {
    return getSettingsFileString(serverSettingsReadPath(), name);
}

int getServerSettingInt(const std::string& name) {
    return getSettingsFileInt(serverSettingsReadPath(), name);
}

bool setServerSetting(const std::string& name, const std::string& value) {
    return setSettingsFileString(serverSettingsWritePath(), name, value);
}

std::string webServerDirOf(const std::string& programDir) {
    const std::string dir = getServerSetting("WebServerDir");
    return dir.empty() ? programDir + "/nginx" : dir;
}
