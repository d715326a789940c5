#pragma once

#include "transfercontext.h"
#include "transferjob.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <vector>

namespace kvtransfer {

// One libcurl multi handle running up to `slots` transfers on its own thread. Several lanes share the socket and
// file work of a run between cores; each posts what happens to the context for the calling thread.
class DownloadLane
{
public:
    DownloadLane(const std::vector<Request>& allRequests, TransferContext& sharedContext, size_t slots);
    ~DownloadLane();
    DownloadLane(const DownloadLane&) = delete;
    DownloadLane& operator=(const DownloadLane&) = delete;

    // Runs until the requests are taken and done, or the context is stopped; always posts LaneFinished last.
    void run();
    // From any thread while the lane lives: ends its wait on the sockets, so that it sees a stop at once.
    void wake();

private:
    bool loop();
    bool startMore();
    bool collectFinished();
    void start(std::unique_ptr<TransferJob> job);
    void resumePaused();
    int pollTimeoutMs();
    void releaseAll();
    bool failWith(const Outcome& outcome);

    const std::vector<Request>& requests;
    TransferContext& context;
    size_t slotCount;
    CURLM* multi = nullptr;
    bool queueEmpty = false;
    bool held = false; // the gate holds the next request back
    std::vector<std::unique_ptr<TransferJob>> waiting;
    std::map<CURL*, std::unique_ptr<TransferJob>> running;
};

} // namespace kvtransfer
