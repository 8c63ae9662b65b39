#pragma once
// The command line of sonavelctl: connection options, the subcommand's words
// and its own options, which may stand anywhere on the line. Main thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct CtlOptions {
    // Empty and 0 until parsed: then --host or $SONAVEL_HOST, and --port or
    // the server's settings file (see ServerAddress.h).
    std::string host;
    uint16_t port = 0;
    std::string user = "admin";
    std::string passwordFile;
    int timeoutMs = 5000;
    bool json = false;
    bool help = false;
    std::vector<std::string> words;             // subcommand and its arguments
    std::map<std::string, std::string> values;  // --type now ... -> "type" -> "now"
    std::set<std::string> flags;                // --weekly -> "weekly"
    // Where the port came from when --port did not give it (ServerAddress.h);
    // empty with --port.
    std::string portSource;
    // Set when the settings file's port could not be used.
    std::string portWarning;

    std::string value(const std::string& name, const std::string& fallback = "") const {
        const auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    bool has(const std::string& name) const { return values.count(name) > 0; }
};

bool parseCtlOptions(int argc, char** argv, CtlOptions& options, std::string& error);
std::string ctlUsage();
