// Resident memory of the application server per open connection: N peers
// on the message port, then, while they stay, N WebSocket peers on the
// WebSocket port. Every peer registers and is counted once a heartbeat has
// reached it. The peers run in a child process, so that only the server's
// memory is measured. Prints figures and never fails.
//   websocket_bench [peers of each kind = 2000]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/PeerProcess.h"
#include "server/core/SonavelServer.h"
#include "tests/support/FrameClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/WsClient.h"

namespace {

constexpr int kHeartbeatMs = 15000;

int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Connects n peers of one kind and registers them; then reads a heartbeat
// on each. Returns how many had one.
template <typename Peer>
int connectPeers(std::vector<std::unique_ptr<Peer>>& peers, const std::string& kind, uint16_t port,
                 int n) {
    const size_t first = peers.size();
    for (int i = 0; i < n; ++i) {
        auto peer = std::make_unique<Peer>(port);
        peer->sendRegister(kind + "-" + std::to_string(first + static_cast<size_t>(i)));
        peers.push_back(std::move(peer));
    }
    int ready = 0;
    for (size_t i = first; i < peers.size(); ++i) {
        ready += peers[i]->readFrame(kHeartbeatMs).has_value() ? 1 : 0;
    }
    return ready;
}

// The child: "tcp <port> <n>" and "ws <port> <n>" connect n more peers of
// that kind and answer "ready <k>" with k of them registered; they stay
// until the child ends.
void runPeers(int control) {
    std::vector<std::unique_ptr<FrameClient>> tcp;
    std::vector<std::unique_ptr<WsClient>> ws;
    for (std::string line; !(line = readLine(control)).empty() && line != "quit";) {
        std::istringstream in(line);
        std::string kind;
        unsigned port = 0;
        int n = 0;
        in >> kind >> port >> n;
        const int ready = kind == "ws" ? connectPeers(ws, kind, static_cast<uint16_t>(port), n)
                                       : connectPeers(tcp, kind, static_cast<uint16_t>(port), n);
        const std::string answer = "ready " + std::to_string(ready) + "\n";
        if (write(control, answer.data(), answer.size()) < 0) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Each process holds a descriptor per connection; the peers inherit this.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // A WebSocket peer of the child holds four descriptors (its socket and
    // its own event loop's), a TCP one a single one.
    const int most = static_cast<int>(std::min<rlim_t>(limit.rlim_cur / 6, 100000));
    const int n = std::min(most, argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000);
    PeerProcess peers(runPeers);

    ScopedConfigHome config;
    TempDir doc;
    std::filesystem::create_directories(doc.file("Files"));
    FILE* figures = fdopen(dup(STDOUT_FILENO), "w");
    setvbuf(figures, nullptr, _IOLBF, 0);
    if (!std::freopen(doc.file("server.log").c_str(), "w", stdout)) {
        std::perror("server log");
        return 1;
    }
    ServerConfig serverConfig;
    serverConfig.docDir = doc.path();
    auto server = std::make_unique<SonavelServer>(serverConfig);
    std::thread loop([&] { server->run(); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::fprintf(figures, "open files limit %llu; %d peers of each kind (at most %d)\n",
                 static_cast<unsigned long long>(limit.rlim_cur), n, most);

    // The earlier peers stay, so that no phase reuses memory another freed.
    const struct {
        const char* kind;
        const char* name;
        uint16_t port;
    } phases[] = {
        {"tcp", "TCP", server->localPort()},
        {"ws", "WebSocket", server->webSocketPort()},
    };
    for (const auto& phase : phases) {
        const int64_t before = residentBytes();
        const std::string ready = peers.ask(std::string(phase.kind) + " " +
                                            std::to_string(phase.port) + " " + std::to_string(n));
        // A few heartbeats, so that every connection has written.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const int64_t grown = residentBytes() - before;
        std::fprintf(figures,
                     "%-9s %s of %d: resident memory +%.1f MiB, %.0f bytes per connection\n",
                     phase.name, ready.c_str(), n, static_cast<double>(grown) / (1024.0 * 1024.0),
                     static_cast<double>(grown) / n);
    }
    server->stop();
    loop.join();
    return 0;
}
