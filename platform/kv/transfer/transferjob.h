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

    TransferJob(const Request& requested, size_t index, TransferContext& sharedContext);
    ~TransferJob();
    TransferJob(const TransferJob&) = delete;
    TransferJob& operator=(const TransferJob&) = delete;

    // Opens the partial file; true when it already holds the whole size (nothing to fetch).
    bool openPartial();
    // Sets the easy handle up for the next attempt, resuming after the bytes on disk.
    void prepareAttempt();
    Next finish(CURLcode code);
    void resumeIfPaused();

    CURL* handle() const { return easy; }
    size_t index() const { return requestIndex; }
    bool paused() const { return pausedForTokens; }
    const Outcome& outcome() const { return result; }
    std::chrono::steady_clock::time_point retryAt() const { return retryTime; }
    bool closeFile();

private:
    static size_t writeCallback(char* data, size_t size, size_t count, void* user);
    static size_t headerCallback(char* data, size_t size, size_t count, void* user);
    size_t receive(const char* data, size_t bytes);
    bool checkReply();
    void parseHeader(const std::string& line);
    size_t fail(TransferCode code, std::string message);
    Next retryLater(const std::string& reason);
    bool isHttp() const;

    Request request;
    size_t requestIndex;
    TransferContext& context;
    PartialFile file;
    CURL* easy = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string range;
    Outcome result;
    uint64_t rangeStart = 0;
    uint64_t reportedUpTo = 0;
    uint64_t bytesThisAttempt = 0;
    int64_t contentRangeStart = -1;
    int64_t contentRangeTotal = -1;
    unsigned failures = 0;
    bool replyChecked = false;
    bool pausedForTokens = false;
    bool restartNeeded = false;
    bool attemptUsedHttp2PriorKnowledge = false;
    std::chrono::steady_clock::time_point retryTime{};
};

} // namespace kvtransfer
