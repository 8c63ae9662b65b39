#pragma once
// The server's settings, read afresh on every call so that a change made by
// the configuration tool is seen at the next read. Any thread.

#include <cstdint>
#include <string>

#include "common/ServerSettingsFile.h"

inline constexpr const char* kSettingsKey = kServerSettingsKey;
inline constexpr uint16_t kDefaultHttpPort = 12380;
inline constexpr uint16_t kDefaultPort = 37891;
inline constexpr uint16_t kDefaultWebSocketPort = 37892;

// "DocDir", else the Documents folder + "/Sonavel".
std::string getDocDir();
// Whether "DocDir" is set: a folder the administrator chose is not made with
// missing parents, the default one is.
bool isDocDirSet();
std::string getFilesDir();
// "HttpPort"; 0 or missing gives 12380.
uint16_t getHttpPort();
// "Port" (message port); 0 or missing gives 37891.
uint16_t getPort();
// "WebSocketPort": where the server takes WebSockets on 127.0.0.1, which the
// web server forwards /ws to; 0 or missing gives 37892.
uint16_t getWebSocketPort();
// "WebServerDir": the web server's writable folder (its configuration, pid
// file, logs and temporary folders), else <program folder>/nginx. A service
// whose program folder is read-only keeps them under its state folder.
std::string getWebServerDir();
// "RequireLogin" = 1 closes management commands to anonymous connections.
bool getRequireLogin();
std::string getAppVersion();
