#include "downloadlane.h"

#include <algorithm>

namespace kvtransfer {

using Event = TransferContext::Event;

DownloadLane::DownloadLane(const std::vector<Request>& allRequests, TransferContext& sharedContext, size_t slots)
    : requests(allRequests)
    , context(sharedContext)
    , slotCount(std::max<size_t>(1, slots))
    , multi(curl_multi_init()) // here, not in run(): wake() may come before the lane's thread starts
{ }

DownloadLane::~DownloadLane()
{
    releaseAll();
    if (multi != nullptr) {
        curl_multi_cleanup(multi);
    }
}

void DownloadLane::run()
{
    if (multi == nullptr) {
        failWith({TransferCode::Failed, "Cannot start libcurl"});
    } else {
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(slotCount));
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(slotCount));
        loop();
        releaseAll();
    }
    context.post({Event::Kind::LaneFinished, 0, {}, {}});
}

void DownloadLane::wake()
{
    if (multi != nullptr) {
        curl_multi_wakeup(multi);
    }
}

bool DownloadLane::loop()
{
    for (;;) {
        if (context.stopped() || !startMore()) {
            return false;
        }
        if (running.empty() && waiting.empty() && queueEmpty) {
            return true;
        }
        int stillRunning = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &stillRunning); code != CURLM_OK) {
            return failWith({TransferCode::Failed, std::string("libcurl: ") + curl_multi_strerror(code)});
        }
        const size_t before = running.size();
        if (!collectFinished()) {
            return false;
        }
        if (running.size() < before) {
            continue; // start the next transfers before waiting on the sockets
        }
        resumePaused();
        curl_multi_poll(multi, nullptr, 0, pollTimeoutMs(), nullptr);
    }
}

bool DownloadLane::failWith(const Outcome& outcome)
{
    context.post({Event::Kind::Failed, 0, outcome, {}});
    return false;
}

bool DownloadLane::startMore()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waiting.begin(); it != waiting.end() && running.size() < slotCount;) {
        if ((*it)->retryAt() <= now) {
            std::unique_ptr<TransferJob> job = std::move(*it);
            it = waiting.erase(it);
            start(std::move(job));
        } else {
            ++it;
        }
    }
    held = false;
    while (running.size() < slotCount && !queueEmpty) {
        const std::optional<size_t> index = context.nextRequest(held);
        if (!index) {
            queueEmpty = !held;
            break;
        }
        auto job = std::make_unique<TransferJob>(requests[*index], *index, context);
        if (job->openPartial()) {
            if (!job->closeFile()) {
                return failWith(job->outcome());
            }
            context.post({Event::Kind::Done, *index, {}, {}});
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
    running.emplace(handle, std::move(job));
    curl_multi_add_handle(multi, handle);
}

bool DownloadLane::collectFinished()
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
            job.reset(); // closes the file before the caller sees it
            context.post({Event::Kind::Done, index, {}, {}});
            break;
        }
        case TransferJob::Next::Retry:
            waiting.push_back(std::move(job));
            break;
        case TransferJob::Next::Fatal:
            return failWith(job->outcome());
        }
    }
    // A callback may have refused data (too large, a write error) while libcurl still runs the transfer.
    for (const auto& [handle, job] : running) {
        if (!job->outcome()) {
            return failWith(job->outcome());
        }
    }
    return true;
}

void DownloadLane::resumePaused()
{
    context.refillTokens();
    for (const auto& [handle, job] : running) {
        if (job->paused()) {
            if (!context.hasTokens()) {
                break;
            }
            job->resumeIfPaused();
        }
    }
}

int DownloadLane::pollTimeoutMs()
{
    auto timeout = std::chrono::milliseconds(held ? 2 : 100);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& job : waiting) {
        timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(job->retryAt() - now));
    }
    const bool anyPaused
        = std::any_of(running.begin(), running.end(), [](const auto& item) { return item.second->paused(); });
    if (anyPaused) {
        timeout = std::min(timeout, std::max(std::chrono::milliseconds(1), context.untilRefilled()));
    }
    return static_cast<int>(std::max<int64_t>(0, timeout.count()));
}

void DownloadLane::releaseAll()
{
    for (auto& [handle, job] : running) {
        if (multi != nullptr) {
            curl_multi_remove_handle(multi, handle);
        }
        job->closeFile();
    }
    running.clear();
    waiting.clear();
}

} // namespace kvtransfer
