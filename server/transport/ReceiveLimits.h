#pragma once
// What peers may cost on the receiving side before the server closes them.

#include <chrono>

struct ReceiveLimits {
    // A connection that never registered an id is closed after this long
    // without a byte from it; a registered one never is.
    std::chrono::milliseconds unregisteredSilence{30000};
};
