// The pauses of a retry loop: doubling, with a random share, so that thousands of launchers that
// one release started at the same moment do not come back to a server in step.
#pragma once

#include <cstdint>

// The pause before attempt number `retry` (1 for the first retry) of a back-off that starts at
// firstMs and doubles up to longestMs; random is any 32-bit value, and picks the pause between
// half and all of the doubled value.
[[nodiscard]] uint32_t RetryPauseMs(int retry, uint32_t firstMs, uint32_t longestMs,
                                    uint32_t random);

// A random 32-bit value for RetryPauseMs from the system's generator: launchers started in the
// same millisecond still differ.
[[nodiscard]] uint32_t RetryRandom();
