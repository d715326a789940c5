#pragma once

#include "ratelimiter.h"
#include "transfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kvtransfer {

// What the download lanes of one run share, and how they report to the calling thread: lanes post events and
// add bytes; the calling thread delivers them to the caller's callbacks.
class TransferContext
{
public:
    struct Event
    {
        enum class Kind { Done, Failed, Log, LaneFinished };
        Kind kind = Kind::Log;
        size_t index = 0;
        Outcome outcome;
        std::string text;
    };

    TransferContext(const Settings& settings, size_t requestCount, StartGate gate = {});

    const Settings& settings() const { return transferSettings; }

    // The next request a lane should start, if any is left; held is set when the gate holds it back for now.
    std::optional<size_t> nextRequest(bool& held);

    bool takeTokens(uint64_t bytes);
    void refillTokens();
    bool hasTokens();
    std::chrono::milliseconds untilRefilled();

    bool http2PriorKnowledge() const { return http2PriorKnown.load(); }
    void useHttp2PriorKnowledge() { http2PriorKnown.store(true); }

    void stop() { stopRequested.store(true); }
    bool stopped() const { return stopRequested.load(); }

    void addBytes(uint64_t bytes) { pendingBytes.fetch_add(bytes); }
    uint64_t takeBytes() { return pendingBytes.exchange(0); }

    void post(Event event);
    void log(const std::string& text);
    // Waits up to timeout for events, then returns all there are.
    std::deque<Event> waitForEvents(std::chrono::milliseconds timeout);

private:
    Settings transferSettings;
    std::mutex limiterMutex;
    RateLimiter limiter;
    std::atomic<bool> http2PriorKnown{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<uint64_t> pendingBytes{0};
    std::atomic<size_t> nextIndex{0};
    size_t requestTotal;
    StartGate startGate;
    std::mutex eventMutex;
    std::condition_variable eventSignal;
    std::deque<Event> events;
};

} // namespace kvtransfer
