/*
 * Turns the endpoint's command line into an EndpointOptions, then fills the defaults that depend
 * on the machine. Arguments are read left to right in one pass. Each option that takes a value
 * consumes the next argument, and numeric options are range-checked before they are stored. After
 * the loop, completeServerAddress is called for host and port. An empty device id then falls back
 * to the host name, and an empty name to the id. endpointUsage is the text shown for --help and
 * after a parse error.
 */
#include "clients/endpoint/EndpointOptions.h"

#include <unistd.h>

#include "clients/common/ServerAddress.h"
#include "common/TextUtil.h"

namespace {

// The buffer is zero-filled and gethostname is offered one byte less than its size, so a truncated
// name still ends in a terminator. A failed call or an empty name gives the fixed fallback
// instead.
std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "sonavel-endpoint";
    }
    return name;
}

}  // namespace

std::string endpointUsage() {
    return "usage: sonavel-endpoint [options]\n"
           "Connects to a Sonavel server, registers, logs in as an endpoint and plays\n"
           "the audio schedules sent to it.\n"
           "\n"
           "  --host H            server address (default: $SONAVEL_HOST, else 127.0.0.1)\n"
           "  --port P            server message port (default: \"Port\" of the server's\n"
           "                      settings file, else 37891)\n"
           "  --id ID             device id (default: this machine's host name)\n"
           "  --name NAME         device name shown to managers (default: the id)\n"
           "  --alsa-device DEV   play through this ALSA device (default \"default\")\n"
           "  --wav FILE          write what is played into a WAV file instead\n"
           "  --null              play into nothing (tests, load runs)\n"
           "  --on-shutdown CMD   shell command to run on a \"shutdown\" schedule\n"
           "                      (default: none, the order is only logged)\n"
           "  --prebuffer-ms N    audio held back before playing starts (default 200)\n"
           "  --heartbeat-timeout-ms N  silence after which the server counts as gone\n"
           "                      (default 5000)\n"
           "  --retry-ms N        first reconnection delay, doubled up to --retry-max-ms\n"
           "                      (default 500)\n"
           "  --retry-max-ms N    longest reconnection delay (default 8000)\n"
           "  --help              this text\n";
}

// Later options override earlier ones: "--wav a.wav --null" ends with Null output while wavPath
// stays set. The first bad option stops the parse with error set, and whatever was parsed before
// it stays in o.
bool parseEndpointOptions(int argc, char** argv, EndpointOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value so the outer loop does not read it as an option. When no
        // argument follows, error is set instead.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // Reads the value and lets toInt check it against [lo, hi]. For "--port 70000", a
        // rejection gives "--port: not a number from 1 to 65535: 70000".
        auto number = [&](long lo, long hi, long& out) {
            std::string text;
            if (!value(text)) {
                return false;
            }
            if (!toInt(text, lo, hi, out)) {
                error = arg + ": not a number from " + std::to_string(lo) + " to " +
                        std::to_string(hi) + ": " + text;
                return false;
            }
            return true;
        };
        long n = 0;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--host") {
            ok = value(o.host);
        } else if (arg == "--port") {
            ok = number(1, 65535, n);
            // When number fails, n is still 0; the store does not matter because the function
            // returns false just below.
            o.port = static_cast<uint16_t>(n);
        } else if (arg == "--id") {
            ok = value(o.devId);
        } else if (arg == "--name") {
            ok = value(o.devName);
        } else if (arg == "--alsa-device") {
            ok = value(o.alsaDevice);
            // Naming a device also picks ALSA output, so whichever of --alsa-device, --wav or
            // --null comes last decides the output.
            o.output = EndpointOptions::Output::Alsa;
        } else if (arg == "--wav") {
            ok = value(o.wavPath);
            o.output = EndpointOptions::Output::Wav;
        } else if (arg == "--null") {
            o.output = EndpointOptions::Output::Null;
        } else if (arg == "--on-shutdown") {
            ok = value(o.onShutdown);
        } else if (arg == "--prebuffer-ms") {
            ok = number(20, 5000, n);
            o.prebufferMs = static_cast<int>(n);
        } else if (arg == "--heartbeat-timeout-ms") {
            ok = number(1000, 600000, n);
            o.heartbeatTimeoutMs = static_cast<int>(n);
        } else if (arg == "--retry-ms") {
            ok = number(10, 600000, n);
            o.retryFirstMs = static_cast<int>(n);
        } else if (arg == "--retry-max-ms") {
            ok = number(10, 600000, n);
            o.retryMaxMs = static_cast<int>(n);
        } else {
            error = "unknown option: " + arg;
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    // Runs only after the loop, so --host and --port are seen wherever they appear on the line.
    completeServerAddress(o);
    if (o.devId.empty()) {
        o.devId = hostName();
    }
    if (o.devName.empty()) {
        o.devName = o.devId;
    }
    return true;
}
