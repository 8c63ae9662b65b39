/*
 * Derives the database path from the document folder, which comes from the server settings or
 * falls back to Documents/Sonavel. The language is read from the tool's own per-user file.
 */
#include "config/ConfigSettings.h"

#include "common/Platform.h"
#include "common/Settings.h"

std::string getDocDir() {
    std::string dir = getServerSetting("DocDir");
    return dir.empty() ? getDocumentsDir() + "/Sonavel" : dir;
}

bool setDocDir(const std::string& dir) {
    return setServerSetting("DocDir", dir);
}

std::string databasePath(const std::string& docDir) {
    return docDir + "/sonavel.db";
}

std::string storedLanguage() {
    return getCurrentUserRegString(kToolSettingsKey, "language");
}
