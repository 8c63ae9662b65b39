/*
 * Picks the default server host from the environment and the message port from the server's
 * settings file, noting where the port came from.
 */
#include "clients/common/ServerAddress.h"

#include <cstdlib>

#include "common/ServerSettingsFile.h"
#include "common/TextUtil.h"

std::string defaultServerHost() {
    const char* host = std::getenv("SONAVEL_HOST");
    return host && *host ? host : kDefaultServerHost;
}

PortChoice defaultServerPort() {
    const std::string path = serverSettingsReadPath();
    const std::string text = getServerSetting("Port");
    PortChoice choice;
    long port = 0;
    // An empty or zero Port keeps the default without a warning. A value that is not a number in
    // 1..65535 keeps it with one.
    if (text.empty() || text == "0") {
        choice.source = "the default, as " + path + " gives no Port";
    } else if (!toInt(text, 1, 65535, port)) {
        choice.source = "the default";
        choice.warning = "Port=" + text + " in " + path + " is not a port; using " +
                         std::to_string(kDefaultMessagePort);
    } else {
        choice.port = static_cast<uint16_t>(port);
        choice.source = "Port in " + path;
    }
    return choice;
}
