#pragma once
// What peers may cost on the receiving side before the server closes them.

#include <chrono>
#include <cstddef>

struct ReceiveLimits {
    // A connection that never registered an id is closed after this long
    // without a byte from it; a registered one never is.
    std::chrono::milliseconds unregisteredSilence{30000};
    // Room held for frames not yet whole, over all connections (a frame's
    // whole length once its header is in); beyond it the connection holding
    // the most is dropped. Keep it above the largest frame, or such a frame
    // can never arrive.
    size_t maxHeldBytes = size_t{256} << 20;
};
