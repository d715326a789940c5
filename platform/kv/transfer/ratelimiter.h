#pragma once

#include <chrono>
#include <cstdint>

namespace kvtransfer {

// A token bucket shared by every running transfer: a transfer that finds it empty pauses until it refills.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(uint64_t bytesPerSecond);

    // In its first t seconds a limiter lets at most bytesPerSecond * t + burstAllowance() bytes through: the bucket
    // starts empty and lets the write that empties it through whole (libcurl hands over at most 16 KiB at once).
    static uint64_t burstAllowance();

    bool enabled() const { return rate > 0; }
    // Takes bytes from the bucket; false (taking nothing) when it is empty.
    bool take(uint64_t bytes);
    void refill(Clock::time_point now);
    bool hasTokens() const { return tokens > 0; }
    // How long until the bucket holds something again.
    std::chrono::milliseconds untilRefilled() const;

private:
    uint64_t rate;
    double tokens;
    double capacity;
    Clock::time_point lastRefill;
};

} // namespace kvtransfer
