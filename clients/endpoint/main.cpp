// sonavel-endpoint: a playback device for a Sonavel server. Main thread.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "clients/endpoint/AlsaSink.h"
#include "clients/endpoint/AudioPlayer.h"
#include "clients/endpoint/EndpointOptions.h"
#include "clients/endpoint/EndpointSession.h"
#include "clients/endpoint/WavSink.h"
#include "common/Logger.h"

namespace {

// Written only by the signal handler and read by the session loop; being atomic, the handler's
// store is seen by the loop.
std::atomic<bool> gStop{false};

void onStopSignal(int) {
    gStop = true;
}

// Alsa is returned after the switch, so any output value not matched above also gets ALSA.
std::unique_ptr<AudioSink> makeSink(const EndpointOptions& o) {
    switch (o.output) {
        case EndpointOptions::Output::Wav:
            return std::make_unique<WavSink>(o.wavPath);
        case EndpointOptions::Output::Null:
            return std::make_unique<NullSink>();
        case EndpointOptions::Output::Alsa:
            break;
    }
    return std::make_unique<AlsaSink>(o.alsaDevice);
}

}  // namespace

int main(int argc, char** argv) {
    EndpointOptions options;
    std::string error;
    if (!parseEndpointOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "sonavel-endpoint: %s\n%s", error.c_str(), endpointUsage().c_str());
        // Exit status 2 marks a bad command line, 1 a start-up failure and 0 the help text.
        return 2;
    }
    if (options.help) {
        std::fputs(endpointUsage().c_str(), stdout);
        return 0;
    }
    struct sigaction sa {};
    // The zeroed sigaction has an empty mask and no flags, so SA_RESTART is not set.
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Shutdown commands are not waited for; let the system reap them.
    signal(SIGCHLD, SIG_IGN);
    // With SIGPIPE ignored, writing to a socket the server has closed returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    if (!options.portWarning.empty()) {
        gLogger().warn("%s", options.portWarning.c_str());
    }
    // The player and its sink are started before the session, so a sink that cannot open ends the
    // process with status 1 before any connection.
    AudioPlayer player(makeSink(options), options.prebufferMs);
    if (!player.start(error)) {
        gLogger().error("%s", error.c_str());
        return 1;
    }
    const std::string portSource =
        options.portSource.empty() ? "" : " (port: " + options.portSource + ")";
    gLogger().log("sonavel-endpoint starting: device %s (%s), server %s:%u%s, sound to %s",
                  options.devId.c_str(), options.devName.c_str(), options.host.c_str(),
                  static_cast<unsigned>(options.port), portSource.c_str(),
                  player.sink().describe().c_str());
    EndpointSession session(options, player);
    const int status = session.run(gStop);
    // The underrun count is read only after run returns, once playback has ended.
    gLogger().log("audio underruns: %llu", static_cast<unsigned long long>(player.underruns()));
    return status;
}
