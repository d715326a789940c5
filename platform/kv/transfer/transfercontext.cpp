#include "transfercontext.h"

namespace kvtransfer {

TransferContext::TransferContext(const Settings& settings, size_t requestCount, StartGate gate)
    : transferSettings(settings)
    , limiter(settings.maxBytesPerSecond)
    , requestTotal(requestCount)
    , startGate(std::move(gate))
{ }

std::optional<size_t> TransferContext::nextRequest(bool& held)
{
    held = false;
    for (size_t index = nextIndex.load();;) {
        if (index >= requestTotal) {
            return std::nullopt;
        }
        if (startGate && !startGate(index)) {
            held = true;
            return std::nullopt;
        }
        if (nextIndex.compare_exchange_weak(index, index + 1)) {
            return index;
        }
    }
}

bool TransferContext::takeTokens(uint64_t bytes)
{
    if (!limiter.enabled()) {
        return true;
    }
    std::lock_guard lock(limiterMutex);
    return limiter.take(bytes);
}

void TransferContext::refillTokens()
{
    if (limiter.enabled()) {
        std::lock_guard lock(limiterMutex);
        limiter.refill(RateLimiter::Clock::now());
    }
}

bool TransferContext::hasTokens()
{
    if (!limiter.enabled()) {
        return true;
    }
    std::lock_guard lock(limiterMutex);
    return limiter.hasTokens();
}

std::chrono::milliseconds TransferContext::untilRefilled()
{
    std::lock_guard lock(limiterMutex);
    return limiter.untilRefilled();
}

void TransferContext::post(Event event)
{
    {
        std::lock_guard lock(eventMutex);
        events.push_back(std::move(event));
    }
    eventSignal.notify_one();
}

void TransferContext::log(const std::string& text)
{
    // Field by field: GCC's Release build took the braced form's empty outcome for uninitialised.
    Event event;
    event.kind = Event::Kind::Log;
    event.text = text;
    post(std::move(event));
}

std::deque<TransferContext::Event> TransferContext::waitForEvents(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(eventMutex);
    eventSignal.wait_for(lock, timeout, [this] { return !events.empty(); });
    std::deque<Event> taken;
    taken.swap(events);
    return taken;
}

} // namespace kvtransfer
