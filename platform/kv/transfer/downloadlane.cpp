#include "downloadlane.h"

#include <algorithm>

namespace kvtransfer {

using Event = TransferContext::Event;

DownloadLane::DownloadLane(const std::vector<Request>& requests, TransferContext& context, size_t slots)
    : requests_(requests)
    , context_(context)
    , slots_(std::max<size_t>(1, slots))
{ }

DownloadLane::~DownloadLane()
{
    releaseAll();
}

void DownloadLane::run()
{
    multi_ = curl_multi_init();
    if (multi_ == nullptr) {
        failWith({Status::Failed, "Cannot start libcurl"});
    } else {
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(slots_));
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(slots_));
        loop();
        releaseAll();
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
    context_.post({Event::Kind::LaneFinished, 0, {}, {}});
}

bool DownloadLane::loop()
{
    for (;;) {
        if (context_.stopped() || !startMore()) {
            return false;
        }
        if (running_.empty() && waiting_.empty() && queueEmpty_) {
            return true;
        }
        int stillRunning = 0;
        if (const CURLMcode code = curl_multi_perform(multi_, &stillRunning); code != CURLM_OK) {
            return failWith({Status::Failed, std::string("libcurl: ") + curl_multi_strerror(code)});
        }
        const size_t before = running_.size();
        if (!collectFinished()) {
            return false;
        }
        if (running_.size() < before) {
            continue; // start the next transfers before waiting on the sockets
        }
        resumePaused();
        curl_multi_poll(multi_, nullptr, 0, pollTimeoutMs(), nullptr);
    }
}

bool DownloadLane::failWith(const Outcome& outcome)
{
    context_.post({Event::Kind::Failed, 0, outcome, {}});
    return false;
}

bool DownloadLane::startMore()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end() && running_.size() < slots_;) {
        if ((*it)->retryAt() <= now) {
            std::unique_ptr<TransferJob> job = std::move(*it);
            it = waiting_.erase(it);
            start(std::move(job));
        } else {
            ++it;
        }
    }
    while (running_.size() < slots_ && !queueEmpty_) {
        const std::optional<size_t> index = context_.nextRequest();
        if (!index) {
            queueEmpty_ = true;
            break;
        }
        auto job = std::make_unique<TransferJob>(requests_[*index], *index, context_);
        if (job->openPartial()) {
            if (!job->closeFile()) {
                return failWith(job->outcome());
            }
            context_.post({Event::Kind::Done, *index, {}, {}});
            continue;
        }
        if (!job->outcome()) {
            return failWith(job->outcome());
        }
        start(std::move(job));
    }
    return true;
}

void DownloadLane::start(std::unique_ptr<TransferJob> job)
{
    job->prepareAttempt();
    CURL* handle = job->handle();
    running_.emplace(handle, std::move(job));
    curl_multi_add_handle(multi_, handle);
}

bool DownloadLane::collectFinished()
{
    int messagesLeft = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &messagesLeft)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* handle = message->easy_handle;
        const CURLcode code = message->data.result;
        curl_multi_remove_handle(multi_, handle);
        auto found = running_.find(handle);
        std::unique_ptr<TransferJob> job = std::move(found->second);
        running_.erase(found);
        switch (job->finish(code)) {
        case TransferJob::Next::Done: {
            const size_t index = job->index();
            job.reset(); // closes the file before the caller sees it
            context_.post({Event::Kind::Done, index, {}, {}});
            break;
        }
        case TransferJob::Next::Retry:
            waiting_.push_back(std::move(job));
            break;
        case TransferJob::Next::Fatal:
            return failWith(job->outcome());
        }
    }
    // A callback may have refused data (too large, a write error) while libcurl still runs the transfer.
    for (const auto& [handle, job] : running_) {
        if (!job->outcome()) {
            return failWith(job->outcome());
        }
    }
    return true;
}

void DownloadLane::resumePaused()
{
    context_.refillTokens();
    for (const auto& [handle, job] : running_) {
        if (job->paused()) {
            if (!context_.hasTokens()) {
                break;
            }
            job->resumeIfPaused();
        }
    }
}

int DownloadLane::pollTimeoutMs()
{
    auto timeout = std::chrono::milliseconds(100);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& job : waiting_) {
        timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(job->retryAt() - now));
    }
    const bool anyPaused
        = std::any_of(running_.begin(), running_.end(), [](const auto& item) { return item.second->paused(); });
    if (anyPaused) {
        timeout = std::min(timeout, std::max(std::chrono::milliseconds(1), context_.untilRefilled()));
    }
    return static_cast<int>(std::max<int64_t>(0, timeout.count()));
}

void DownloadLane::releaseAll()
{
    for (auto& [handle, job] : running_) {
        if (multi_ != nullptr) {
            curl_multi_remove_handle(multi_, handle);
        }
        job->closeFile();
    }
    running_.clear();
    waiting_.clear();
}

} // namespace kvtransfer
