#include "ratelimiter.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>

namespace kvtransfer {

RateLimiter::RateLimiter(uint64_t bytesPerSecond)
    : rate(bytesPerSecond)
    // Starting empty, the first second brings the rate and not a burst on top (which a speed display would show).
    , tokens(0)
    // Up to a tenth of a second saved while transfers wait on their sockets keeps the rate without starving them.
    , capacity(std::max(16384.0, static_cast<double>(bytesPerSecond) / 10.0))
    , lastRefill(Clock::now())
{ }

uint64_t RateLimiter::burstAllowance()
{
    return CURL_MAX_WRITE_SIZE;
}

bool RateLimiter::take(uint64_t bytes)
{
    if (rate == 0) {
        return true;
    }
    if (tokens <= 0) {
        return false;
    }
    // The bucket may go below zero: one write is never split, the debt is paid by waiting.
    tokens -= static_cast<double>(bytes);
    return true;
}

void RateLimiter::refill(Clock::time_point now)
{
    if (rate == 0) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - lastRefill).count();
    lastRefill = now;
    tokens = std::min(capacity, tokens + seconds * static_cast<double>(rate));
}

std::chrono::milliseconds RateLimiter::untilRefilled() const
{
    if (rate == 0 || tokens > 0) {
        return std::chrono::milliseconds(0);
    }
    const double seconds = (1.0 - tokens) / static_cast<double>(rate);
    return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(seconds * 1000.0)));
}

} // namespace kvtransfer
