#include "curlcommon.h"
#include "transferjob.h"

#include <algorithm>
#include <deque>
#include <map>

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
    using Clock = std::chrono::steady_clock;

    SharedState shared;
    CURLM* multi = nullptr;
    std::deque<size_t> queued;
    std::vector<std::unique_ptr<TransferJob>> waiting;
    std::map<CURL*, std::unique_ptr<TransferJob>> running;

    Outcome run(const std::vector<Request>& requests, const std::function<Outcome(size_t)>& onDone);
    Outcome startMore(const std::vector<Request>& requests, const std::function<Outcome(size_t)>& onDone);
    Outcome collectFinished(const std::function<Outcome(size_t)>& onDone);
    void start(std::unique_ptr<TransferJob> job);
    void releaseAll();
    void resumePaused();
    int pollTimeoutMs() const;
};

Downloader::Downloader(Settings settings, LogFunction log)
    : impl_(std::make_unique<Impl>())
{
    ensureCurlInitialised();
    impl_->shared.settings = settings;
    impl_->shared.log = std::move(log);
}

Downloader::~Downloader() = default;

Outcome Downloader::run(const std::vector<Request>& requests, const std::function<bool(uint64_t)>& onBytes,
                        const std::function<Outcome(size_t)>& onDone)
{
    impl_->shared.onBytes = &onBytes;
    impl_->shared.limiter = RateLimiter(impl_->shared.settings.maxBytesPerSecond);
    impl_->multi = curl_multi_init();
    if (impl_->multi == nullptr) {
        return {Status::Failed, "Cannot start libcurl"};
    }
    const long connections = static_cast<long>(std::max(1u, impl_->shared.settings.connections));
    curl_multi_setopt(impl_->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    curl_multi_setopt(impl_->multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
    const Outcome outcome = impl_->run(requests, onDone);
    impl_->releaseAll();
    curl_multi_cleanup(impl_->multi);
    impl_->multi = nullptr;
    impl_->shared.onBytes = nullptr;
    return outcome;
}

Outcome Downloader::Impl::run(const std::vector<Request>& requests, const std::function<Outcome(size_t)>& onDone)
{
    queued.clear();
    for (size_t index = 0; index < requests.size(); ++index) {
        queued.push_back(index);
    }
    for (;;) {
        if (Outcome outcome = startMore(requests, onDone); !outcome) {
            return outcome;
        }
        if (running.empty() && waiting.empty() && queued.empty()) {
            return {};
        }
        int stillRunning = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &stillRunning); code != CURLM_OK) {
            return {Status::Failed, std::string("libcurl: ") + curl_multi_strerror(code)};
        }
        const size_t before = running.size();
        if (Outcome outcome = collectFinished(onDone); !outcome) {
            return outcome;
        }
        if (running.size() < before) {
            continue; // start the next transfers before waiting on the sockets
        }
        resumePaused();
        curl_multi_poll(multi, nullptr, 0, pollTimeoutMs(), nullptr);
    }
}

Outcome Downloader::Impl::startMore(const std::vector<Request>& requests, const std::function<Outcome(size_t)>& onDone)
{
    const size_t slots = std::max(1u, shared.settings.connections);
    const auto now = Clock::now();
    for (auto it = waiting.begin(); it != waiting.end() && running.size() < slots;) {
        if ((*it)->retryAt() <= now) {
            std::unique_ptr<TransferJob> job = std::move(*it);
            it = waiting.erase(it);
            start(std::move(job));
        } else {
            ++it;
        }
    }
    while (running.size() < slots && !queued.empty()) {
        const size_t index = queued.front();
        queued.pop_front();
        auto job = std::make_unique<TransferJob>(requests[index], index, shared);
        if (job->openPartial()) {
            if (!job->closeFile()) {
                return job->outcome();
            }
            if (Outcome outcome = onDone(index); !outcome) {
                return outcome;
            }
            continue;
        }
        if (!job->outcome()) {
            return job->outcome();
        }
        start(std::move(job));
    }
    return {};
}

void Downloader::Impl::start(std::unique_ptr<TransferJob> job)
{
    job->prepareAttempt();
    CURL* handle = job->handle();
    running.emplace(handle, std::move(job));
    curl_multi_add_handle(multi, handle);
}

Outcome Downloader::Impl::collectFinished(const std::function<Outcome(size_t)>& onDone)
{
    int messagesLeft = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &messagesLeft)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* handle = message->easy_handle;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi, handle);
        auto found = running.find(handle);
        std::unique_ptr<TransferJob> job = std::move(found->second);
        running.erase(found);
        switch (job->finish(code)) {
        case TransferJob::Next::Done: {
            const size_t index = job->index();
            job.reset();
            if (Outcome outcome = onDone(index); !outcome) {
                return outcome;
            }
            break;
        }
        case TransferJob::Next::Retry:
            waiting.push_back(std::move(job));
            break;
        case TransferJob::Next::Fatal:
            return job->outcome();
        }
    }
    // A callback may have refused data (too large, cancelled, a write error) while libcurl still runs the transfer.
    for (const auto& [handle, job] : running) {
        if (!job->outcome()) {
            return job->outcome();
        }
    }
    return {};
}

void Downloader::Impl::resumePaused()
{
    shared.limiter.refill(Clock::now());
    for (const auto& [handle, job] : running) {
        if (!shared.limiter.hasTokens()) {
            break;
        }
        job->resumeIfPaused();
    }
}

int Downloader::Impl::pollTimeoutMs() const
{
    auto timeout = std::chrono::milliseconds(100);
    const auto now = Clock::now();
    for (const auto& job : waiting) {
        timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(job->retryAt() - now));
    }
    const bool anyPaused
        = std::any_of(running.begin(), running.end(), [](const auto& item) { return item.second->paused(); });
    if (anyPaused) {
        timeout = std::min(timeout, std::max(std::chrono::milliseconds(1), shared.limiter.untilRefilled()));
    }
    return static_cast<int>(std::max<int64_t>(0, timeout.count()));
}

void Downloader::Impl::releaseAll()
{
    for (auto& [handle, job] : running) {
        curl_multi_remove_handle(multi, handle);
        job->closeFile();
    }
    running.clear();
    waiting.clear();
    queued.clear();
}

} // namespace kvtransfer
