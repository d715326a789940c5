#include "progressreporter.h"

#include <algorithm>
#include <cmath>

namespace kvupd {

namespace {

constexpr auto minimumInterval = std::chrono::milliseconds(100);
constexpr double smoothingSeconds = 3.0;

} // namespace

ProgressReporter::ProgressReporter(const ProgressCallback& callback, uint64_t totalBytes)
    : progress(callback)
    , total(totalBytes)
    , lastSample(std::chrono::steady_clock::now())
{ }

void ProgressReporter::sample(std::chrono::steady_clock::time_point now, uint64_t bytes)
{
    if (!flowing) {
        // What arrived before this moment took an unknown time (connecting): the window starts after it.
        if (bytes == lastSampleBytes) {
            return;
        }
        flowing = true;
        lastSample = now;
        lastSampleBytes = bytes;
        return;
    }
    const auto elapsed = now - lastSample;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (!haveRate) {
        if (elapsed < firstWindow) {
            return;
        }
        smoothedRate = static_cast<double>(bytes - lastSampleBytes) / seconds;
        haveRate = true;
    } else {
        if (seconds < 0.05) {
            return;
        }
        const double rate = static_cast<double>(bytes - lastSampleBytes) / seconds;
        const double weight = 1.0 - std::exp(-seconds / smoothingSeconds);
        smoothedRate += weight * (rate - smoothedRate);
    }
    lastSample = now;
    lastSampleBytes = bytes;
}

bool ProgressReporter::call(uint64_t bytes)
{
    lastCall = std::chrono::steady_clock::now();
    calledOnce = true;
    bool goOn = true;
    if (progress) {
        try {
            goOn = progress(static_cast<uint64_t>(std::llround(smoothedRate)), bytes, total);
        } catch (...) {
            goOn = false;
        }
    }
    if (!goOn) {
        wasCancelled = true;
    }
    return goOn;
}

bool ProgressReporter::update(uint64_t bytesDownloaded)
{
    if (wasCancelled) {
        return false;
    }
    const uint64_t bytes = std::clamp(bytesDownloaded, reported, total);
    reported = bytes;
    const auto now = std::chrono::steady_clock::now();
    sample(now, bytes);
    if (calledOnce && now - lastCall < minimumInterval) {
        return true;
    }
    return call(bytes);
}

bool ProgressReporter::finish(uint64_t bytesDownloaded)
{
    if (wasCancelled) {
        return false;
    }
    reported = std::clamp(bytesDownloaded, reported, total);
    sample(std::chrono::steady_clock::now(), reported);
    return call(reported);
}

} // namespace kvupd
