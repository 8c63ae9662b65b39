#pragma once
// What a peer that stops reading may cost before it is dropped.

#include <chrono>
#include <cstddef>

struct SendLimits {
    size_t maxQueuedBytes = size_t{64} << 20;  // above any legal frame, plus a backlog
    std::chrono::milliseconds stallTimeout{30000};
};
