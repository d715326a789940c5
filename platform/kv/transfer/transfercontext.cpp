#include "transfercontext.h"

namespace kvtransfer {

TransferContext::TransferContext(const Settings& settings, size_t requestCount)
    : settings_(settings)
    , limiter_(settings.maxBytesPerSecond)
    , requestCount_(requestCount)
{ }

std::optional<size_t> TransferContext::nextRequest()
{
    const size_t index = nextRequest_.fetch_add(1);
    if (index >= requestCount_) {
        return std::nullopt;
    }
    return index;
}

bool TransferContext::takeTokens(uint64_t bytes)
{
    if (!limiter_.enabled()) {
        return true;
    }
    std::lock_guard lock(limiterMutex_);
    return limiter_.take(bytes);
}

void TransferContext::refillTokens()
{
    if (limiter_.enabled()) {
        std::lock_guard lock(limiterMutex_);
        limiter_.refill(RateLimiter::Clock::now());
    }
}

bool TransferContext::hasTokens()
{
    if (!limiter_.enabled()) {
        return true;
    }
    std::lock_guard lock(limiterMutex_);
    return limiter_.hasTokens();
}

std::chrono::milliseconds TransferContext::untilRefilled()
{
    std::lock_guard lock(limiterMutex_);
    return limiter_.untilRefilled();
}

void TransferContext::post(Event event)
{
    {
        std::lock_guard lock(eventMutex_);
        events_.push_back(std::move(event));
    }
    eventSignal_.notify_one();
}

void TransferContext::log(const std::string& text)
{
    post({Event::Kind::Log, 0, {}, text});
}

std::deque<TransferContext::Event> TransferContext::waitForEvents(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(eventMutex_);
    eventSignal_.wait_for(lock, timeout, [this] { return !events_.empty(); });
    std::deque<Event> taken;
    taken.swap(events_);
    return taken;
}

} // namespace kvtransfer
