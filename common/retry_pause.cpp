// The pauses of a retry loop.
#include "common/retry_pause.h"

#include <chrono>
#include <random>

uint32_t RetryPauseMs(int retry, uint32_t firstMs, uint32_t longestMs, uint32_t random) {
    uint64_t pause = firstMs;
    for (int i = 1; i < retry && pause < longestMs; ++i)
        pause *= 2;
    if (pause > longestMs)
        pause = longestMs;
    const uint64_t half = pause / 2;
    return static_cast<uint32_t>(pause - half + random % (half + 1));
}

uint32_t RetryRandom() {
    try {
        std::random_device device;
        return static_cast<uint32_t>(device());
    } catch (...) {
        // No generator: the clock's low bits still differ between machines.
        return static_cast<uint32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count() * 2654435761u);
    }
}
