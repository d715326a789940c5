#include "curlcommon.h"
#include "downloadlane.h"
#include "partialfile.h"

#include <algorithm>
#include <thread>

namespace kvtransfer {

uint64_t remainingBytes(const std::vector<Request>& requests)
{
    uint64_t total = 0;
    for (const Request& request : requests) {
        const uint64_t onDisk = PartialFile::lengthOnDisk(request.partialFile);
        total += onDisk > request.size ? request.size : request.size - onDisk;
    }
    return total;
}

struct Downloader::Impl
{
    Settings settings;
    LogFunction log;
    bool http2PriorKnowledge = false;
};

Downloader::Downloader(Settings settings, LogFunction log)
    : impl(std::make_unique<Impl>())
{
    ensureCurlInitialised();
    impl->settings = settings;
    impl->log = std::move(log);
}

Downloader::~Downloader() = default;

Outcome Downloader::run(const std::vector<Request>& requests, const std::function<bool(uint64_t)>& onBytes,
                        const std::function<Outcome(size_t)>& onDone, const StartGate& mayStart)
{
    if (requests.empty()) {
        return {};
    }
    TransferContext context(impl->settings, requests.size(), mayStart);
    if (impl->http2PriorKnowledge) {
        context.useHttp2PriorKnowledge();
    }
    // Receiving and writing is kernel work that one thread cannot keep up with on a fast link: two transfers per
    // lane, at most four lanes.
    const size_t connections = std::max(1u, impl->settings.connections);
    const size_t laneCount
        = std::min({std::max<size_t>(1, connections / 2), size_t(maxDownloadLanes), requests.size()});
    std::vector<std::unique_ptr<DownloadLane>> lanes;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < laneCount; ++i) {
        const size_t slots = connections / laneCount + (i < connections % laneCount ? 1 : 0);
        lanes.push_back(std::make_unique<DownloadLane>(requests, context, slots));
    }
    for (auto& lane : lanes) {
        threads.emplace_back([&lane] { lane->run(); });
    }

    Outcome result;
    bool stopping = false;
    const auto stopWith = [&](Outcome outcome) {
        result = std::move(outcome);
        stopping = true;
        context.stop();
        for (auto& lane : lanes) {
            lane->wake();
        }
    };
    for (size_t finished = 0; finished < lanes.size();) {
        std::deque<TransferContext::Event> events = context.waitForEvents(std::chrono::milliseconds(20));
        // Bytes first: a request's last bytes come before its Done. Called with none too, so that a cancel is seen
        // while a slow server sends nothing.
        if (const uint64_t bytes = context.takeBytes(); !stopping && onBytes && !onBytes(bytes)) {
            stopWith({TransferCode::Cancelled, "Cancelled"});
        }
        for (TransferContext::Event& event : events) {
            switch (event.kind) {
            case TransferContext::Event::Kind::LaneFinished:
                ++finished;
                break;
            case TransferContext::Event::Kind::Log:
                if (impl->log) {
                    impl->log(event.text);
                }
                break;
            case TransferContext::Event::Kind::Done:
                if (!stopping) {
                    if (Outcome outcome = onDone(event.index); !outcome) {
                        stopWith(std::move(outcome));
                    }
                }
                break;
            case TransferContext::Event::Kind::Failed:
                if (!stopping) {
                    stopWith(std::move(event.outcome));
                }
                break;
            }
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    impl->http2PriorKnowledge = context.http2PriorKnowledge();
    return result;
}

} // namespace kvtransfer
