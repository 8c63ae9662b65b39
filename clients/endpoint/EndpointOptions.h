#pragma once
// The command line of sonavel-endpoint. Main thread.

#include <cstdint>
#include <string>

struct EndpointOptions {
    // Empty and 0 until parsed: then --host or $SONAVEL_HOST, and --port or
    // the server's settings file (see ServerAddress.h).
    std::string host;
    uint16_t port = 0;
    std::string devId;    // default: the host name
    std::string devName;  // default: the device id
    enum class Output { Alsa, Wav, Null } output = Output::Alsa;
    std::string alsaDevice = "default";
    std::string wavPath;
    std::string onShutdown;  // shell command run at a "shutdown" schedule
    int prebufferMs = 200;
    int heartbeatTimeoutMs = 5000;
    int retryFirstMs = 500;
    int retryMaxMs = 8000;
    bool help = false;
    // Where the port came from when --port did not give it (ServerAddress.h);
    // empty with --port.
    std::string portSource;
    // Set when the settings file's port could not be used.
    std::string portWarning;
};

// Fills options from argv; false with error set on a bad command line.
bool parseEndpointOptions(int argc, char** argv, EndpointOptions& options, std::string& error);
std::string endpointUsage();
