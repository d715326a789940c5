#pragma once

#include <chrono>
#include <cstdint>

#include "kvupd.h"

namespace kvupd {

// Turns byte counts into progress calls: at most ten a second plus a final one, the rate smoothed by an
// exponential moving average, bytesDownloaded never above totalBytes nor going down. The rate is 0 (no estimate)
// until the bytes have flowed for a first window, whose average seeds the smoothing: a short first sample
// (connections opening, buffers filling) would make the time left start far too low and then climb.
class ProgressReporter
{
public:
    ProgressReporter(const ProgressCallback& callback, uint64_t totalBytes);

    static constexpr std::chrono::milliseconds firstWindow{1000};

    // False when the callback asked to cancel (now or before).
    bool update(uint64_t bytesDownloaded);
    bool finish(uint64_t bytesDownloaded);
    bool cancelled() const { return wasCancelled; }

private:
    bool call(uint64_t bytes);
    void sample(std::chrono::steady_clock::time_point now, uint64_t bytes);

    const ProgressCallback& progress;
    uint64_t total;
    uint64_t reported = 0;
    uint64_t lastSampleBytes = 0;
    double smoothedRate = 0;
    bool flowing = false; // bytes have arrived; the first window runs from there
    bool haveRate = false;
    bool wasCancelled = false;
    std::chrono::steady_clock::time_point lastCall;
    std::chrono::steady_clock::time_point lastSample;
    bool calledOnce = false;
};

} // namespace kvupd
