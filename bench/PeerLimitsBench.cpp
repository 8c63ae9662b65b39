// What peers can make the application server hold: resident memory per idle
// connection, per peer that never registers and sends the largest frame less
// its last byte, and in all with many such peers; meanwhile one manager logs
// in every 20 ms and the time to its reply is kept per phase. Prints figures
// and never fails.
//   peer_limits_bench [idle peers = 10000] [attackers = 2000] [few attackers = 8]

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/LimitPeers.h"
#include "bench/PeerProcess.h"
#include "server/core/SonavelServer.h"
#include "tests/support/FrameClient.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kAdminDigest = "0f3d58864d5e607b8809696a25dd9bf1";
constexpr auto kProbeEvery = std::chrono::milliseconds(20);
// The attack stops once the server's memory grew by this much, which keeps a
// server without bounds from taking the whole machine.
constexpr int64_t kSafetyBytes = int64_t{6} << 30;
constexpr double kMiB = 1024.0 * 1024.0;

// Standard output goes to the server's log file; the figures go here.
FILE* figures = stdout;

int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Bytes the kernel holds for the server's connections that the server has
// not read yet: rx_queue of every socket on its port in /proc/net/tcp.
int64_t unreadBytes(uint16_t port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    int64_t total = 0;
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues;
        in >> slot >> local >> remote >> state >> queues;
        const size_t colon = local.find(':');
        const size_t split = queues.find(':');
        if (colon == std::string::npos || split == std::string::npos) {
            continue;
        }
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
            total += std::stoll(queues.substr(split + 1), nullptr, 16);
        }
    }
    return total;
}

// Until the server has read everything sent to it (at most 60 s).
void waitUntilRead(uint16_t port) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int quiet = 0;
    while (quiet < 5 && Clock::now() < deadline) {
        quiet = unreadBytes(port) == 0 ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One manager that logs in every 20 ms and keeps the time to each reply,
// under the name of the phase that is running.
class LoginProbe {
public:
    explicit LoginProbe(uint16_t port) : client(port) {
        client.sendRegister("bench-manager");
        thread = std::thread([this] { loop(); });
    }
    ~LoginProbe() {
        stopping = true;
        thread.join();
    }

    void phase(const std::string& name) {
        std::lock_guard lock(mutex);
        phases.push_back({name, {}});
    }

    void print() {
        std::lock_guard lock(mutex);
        std::fprintf(figures, "\n%-34s %7s %9s %9s %9s\n", "manager-login reply, phase", "log-ins",
                     "p50 ms", "p99 ms", "max ms");
        for (auto& [name, ms] : phases) {
            std::sort(ms.begin(), ms.end());
            auto at = [&](double q) {
                return ms.empty() ? 0.0 : ms[static_cast<size_t>(q * (ms.size() - 1))];
            };
            std::fprintf(figures, "%-34s %7zu %9.2f %9.2f %9.2f\n", name.c_str(), ms.size(),
                         at(0.5), at(0.99), at(1.0));
        }
    }

private:
    void loop() {
        Json::Value login;
        login["userName"] = "admin";
        login["password"] = kAdminDigest;
        while (!stopping) {
            const auto start = Clock::now();
            client.sendFrame("manager-login", login);
            std::optional<FrameClient::Frame> reply;
            do {
                reply = client.readMessage(30000);
            } while (reply && reply->cmd != "response-manager-login");
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            {
                std::lock_guard lock(mutex);
                if (!phases.empty()) {
                    phases.back().second.push_back(reply ? ms : 1e9);
                }
            }
            std::this_thread::sleep_until(start + kProbeEvery);
        }
    }

    FrameClient client;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<double>>> phases;
};

int countLines(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

struct Sent {
    int whole = 0, closed = 0, unconnected = 0, unfinished = 0;
};

Sent parseSent(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    Sent s;
    in >> word >> s.whole >> s.closed >> s.unconnected >> s.unfinished;
    return s;
}

// n attackers; the server's resident memory is sampled while they send and
// the attack is stopped at the safety bound. Returns the peak growth.
int64_t attack(const PeerProcess& peers, uint16_t port, int n, Sent& sent) {
    const int64_t before = residentBytes();
    int64_t peak = 0;
    peers.tell("attack " + std::to_string(port) + " " + std::to_string(n));
    std::string line;
    bool stopped = false;
    while ((line = peers.answer(20)).empty()) {
        peak = std::max(peak, residentBytes() - before);
        if (peak > kSafetyBytes && !stopped) {
            std::fprintf(figures, "  stopped at the safety bound: the server grew by %.0f MiB\n",
                         static_cast<double>(peak) / kMiB);
            peers.tell("abort");
            stopped = true;
        }
    }
    sent = parseSent(line);
    waitUntilRead(port);
    return std::max(peak, residentBytes() - before);
}

}  // namespace

int main(int argc, char** argv) {
    const int idlePeers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int attackers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    const int few = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    // Each process holds one descriptor per connection; the peers inherit this.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    PeerProcess peers(runLimitPeers);

    ScopedConfigHome config;
    TempDir doc;
    std::filesystem::create_directories(doc.file("Files"));
    figures = fdopen(dup(STDOUT_FILENO), "w");
    setvbuf(figures, nullptr, _IOLBF, 0);
    const std::string logPath = doc.file("server.log");
    if (!std::freopen(logPath.c_str(), "w", stdout)) {
        std::perror("server log");
        return 1;
    }
    ServerConfig serverConfig;
    serverConfig.docDir = doc.path();
    auto server = std::make_unique<SonavelServer>(serverConfig);
    std::thread loop([&] { server->run(); });
    const uint16_t port = server->localPort();
    std::fprintf(figures, "open files limit %llu; idle peers %d, attackers %d (few: %d)\n",
                 static_cast<unsigned long long>(limit.rlim_cur), idlePeers, attackers, few);

    auto probe = std::make_unique<LoginProbe>(port);
    probe->phase("quiet");
    std::this_thread::sleep_for(std::chrono::seconds(2));

    probe->phase("idle peers connect");
    const int64_t rss0 = residentBytes();
    const std::string ready =
        peers.ask("idle " + std::to_string(port) + " " + std::to_string(idlePeers));
    // A few heartbeats, so that every connection has written.
    probe->phase("idle peers stay");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const int64_t rss1 = residentBytes();
    std::fprintf(figures, "idle: %s of %d registered; resident memory %.0f bytes per connection\n",
                 ready.c_str(), idlePeers, static_cast<double>(rss1 - rss0) / idlePeers);
    peers.ask("close-idle");
    std::this_thread::sleep_for(std::chrono::seconds(1));

    probe->phase("few attackers");
    Sent sent;
    const int64_t fewRss0 = residentBytes();
    attack(peers, port, few, sent);
    const int64_t fewRss1 = residentBytes();
    std::fprintf(figures,
                 "%d attackers: %d sent all, %d closed by the server; resident memory %.2f MiB "
                 "per attacker\n",
                 few, sent.whole, sent.closed, static_cast<double>(fewRss1 - fewRss0) / kMiB / few);
    peers.ask("close-attackers");
    std::this_thread::sleep_for(std::chrono::seconds(1));

    probe->phase("many attackers");
    const int64_t manyRss0 = residentBytes();
    const auto attackStart = Clock::now();
    const int64_t peak = attack(peers, port, attackers, sent);
    const double attackSeconds = std::chrono::duration<double>(Clock::now() - attackStart).count();
    const int64_t held = residentBytes() - manyRss0;
    const std::string open = peers.ask("open");
    std::fprintf(figures,
                 "%d attackers in %.1f s: %d sent all, %d closed by the server, %d not "
                 "connected, %d stopped unfinished; %s\n",
                 attackers, attackSeconds, sent.whole, sent.closed, sent.unconnected,
                 sent.unfinished, open.c_str());
    std::fprintf(figures,
                 "  resident memory: %.0f MiB held once all was read, %.0f MiB at the peak\n",
                 static_cast<double>(held) / kMiB, static_cast<double>(peak) / kMiB);

    probe->phase("attackers gone");
    peers.ask("close-attackers");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::fprintf(figures, "  after they left: %.0f MiB above the start of the phase\n",
                 static_cast<double>(residentBytes() - manyRss0) / kMiB);

    probe->print();
    probe.reset();
    server->stop();
    loop.join();
    std::fflush(stdout);
    std::fprintf(figures, "\nserver log: %d lines \"drop connection\", %d with \"incomplete\"\n",
                 countLines(logPath, "drop connection"), countLines(logPath, "incomplete"));
    return 0;
}
