// Pacing of one stream on the real monotonic clock: how late each block is
// pulled against its absolute due time, with the machine idle or with busy
// threads competing for the cores. Prints figures; never fails a build.
//   pacing_bench [seconds, default 20] [busy threads, default 0]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "server/audio/PcmPlayer.h"

namespace {

struct Pulls {
    std::mutex mutex;
    std::vector<int64_t> times;

    static int pull(uint8_t*, int, void* user) {
        auto* self = static_cast<Pulls*>(user);
        const int64_t now = monotonicClock().now();
        std::lock_guard<std::mutex> lock(self->mutex);
        self->times.push_back(now);
        return 0;
    }
};

double percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return static_cast<double>(values[at]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int busy = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;

    std::atomic<bool> done{false};
    std::vector<std::thread> spinners;
    for (int i = 0; i < busy; ++i) {
        spinners.emplace_back([&done] {
            volatile uint64_t n = 0;
            while (!done.load(std::memory_order_relaxed)) {
                n = n + 1;
            }
        });
    }

    Pulls pulls;
    PcmPlayer player;
    player.init(&Pulls::pull, &pulls);
    player.start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    player.stop();
    done = true;
    for (auto& t : spinners) {
        t.join();
    }

    std::vector<int64_t> lateness;
    int early = 0;
    {
        std::lock_guard<std::mutex> lock(pulls.mutex);
        for (size_t k = 1; k < pulls.times.size(); ++k) {
            const int64_t late = pulls.times[k] - pulls.times[0] - PcmPlayer::dueOffset(k * 4096);
            early += late < 0 ? 1 : 0;
            lateness.push_back(late);
        }
    }
    const double expected = seconds * 44100.0 / 4096.0 + 1;
    std::printf("seconds %d, busy threads %d\n", seconds, busy);
    std::printf("blocks %zu (due %.1f), early %d\n", lateness.size() + 1, expected, early);
    std::printf("lateness ms: p50 %.3f  p99 %.3f  max %.3f\n", percentile(lateness, 0.5),
                percentile(lateness, 0.99), percentile(lateness, 1.0));
    return 0;
}
