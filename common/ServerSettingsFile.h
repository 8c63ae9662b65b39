#pragma once
// Where the server's settings live. The server, its configuration tool and
// the clients must agree on it, so it is decided here once.

#include <string>

inline constexpr const char* kServerSettingsKey = "TervikSoft\\Sonavel";
// Installed by the package for the service; read by users who have no
// settings of their own, so that the clients find the machine's server.
inline constexpr const char* kMachineServerSettings = "/etc/sonavel/sonavel.conf";

// $SONAVEL_CONFIG when set; else the user's TervikSoft/Sonavel.conf; a user
// who has no such file reads the machine's file when it exists. The machine's
// file is $SONAVEL_MACHINE_CONFIG when that is set (empty: none), so that a
// test run never reads, nor writes into, the folders of an installed service.
std::string serverSettingsReadPath();
// $SONAVEL_CONFIG when set, else the user's file: changes are the user's own.
std::string serverSettingsWritePath();

std::string getServerSetting(const std::string& name);
int getServerSettingInt(const std::string& name);
bool setServerSetting(const std::string& name, const std::string& value);

// "WebServerDir": the web server's writable folder (its configuration, pid
// file, logs and temporary folders), else <programDir>/nginx, beside the
// server that starts it.
std::string webServerDirOf(const std::string& programDir);
