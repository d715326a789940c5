#pragma once

#include "partialfile.h"
#include "transfer.h"
#include "transfercontext.h"

#include <curl/curl.h>

#include <chrono>

namespace kvtransfer {

// One request through its attempts: the partial file, one easy handle, the checks on what arrives.
class TransferJob
{
public:
    enum class Next { Done, Retry, Fatal };

    TransferJob(const Request& request, size_t index, TransferContext& context);
    ~TransferJob();
    TransferJob(const TransferJob&) = delete;
    TransferJob& operator=(const TransferJob&) = delete;

    // Opens the partial file; true when it already holds the whole size (nothing to fetch).
    bool openPartial();
    // Sets the easy handle up for the next attempt, resuming after the bytes on disk.
    void prepareAttempt();
    Next finish(CURLcode code);
    void resumeIfPaused();

    CURL* handle() const { return easy_; }
    size_t index() const { return index_; }
    bool paused() const { return paused_; }
    const Outcome& outcome() const { return outcome_; }
    std::chrono::steady_clock::time_point retryAt() const { return retryAt_; }
    bool closeFile();

private:
    static size_t writeCallback(char* data, size_t size, size_t count, void* user);
    static size_t headerCallback(char* data, size_t size, size_t count, void* user);
    size_t receive(const char* data, size_t bytes);
    bool checkReply();
    void parseHeader(const std::string& line);
    size_t fail(Status status, std::string message);
    Next retryLater(const std::string& reason);
    bool isHttp() const;

    Request request_;
    size_t index_;
    TransferContext& context_;
    PartialFile file_;
    CURL* easy_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    std::string range_;
    Outcome outcome_;
    uint64_t rangeStart_ = 0;
    uint64_t reportedUpTo_ = 0;
    uint64_t bytesThisAttempt_ = 0;
    int64_t contentRangeStart_ = -1;
    int64_t contentRangeTotal_ = -1;
    unsigned failures_ = 0;
    bool replyChecked_ = false;
    bool paused_ = false;
    bool restart_ = false;
    bool attemptUsedHttp2PriorKnowledge_ = false;
    std::chrono::steady_clock::time_point retryAt_{};
};

} // namespace kvtransfer
