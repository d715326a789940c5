#include "transferjob.h"

#include "curlcommon.h"

#include <kvsys/utf8path.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace kvtransfer {
namespace {

// An attempt that brought at least this much counts as progress and starts the retry count afresh.
constexpr uint64_t progressResetsRetries = 64 * 1024;

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Large reads mean fewer callbacks and writes; under a rate limit small ones (about a sixteenth of a second's
// worth) keep the flow even and the pauses short.
long receiveBufferSize(uint64_t bytesPerSecond)
{
    if (bytesPerSecond == 0) {
        return 512L * 1024;
    }
    return static_cast<long>(std::clamp<uint64_t>(bytesPerSecond / 16, 1024, 16 * 1024));
}

} // namespace

TransferJob::TransferJob(const Request& requested, size_t index, TransferContext& sharedContext)
    : request(requested)
    , requestIndex(index)
    , context(sharedContext)
    , file(requested.partialFile)
    , easy(curl_easy_init())
{ }

TransferJob::~TransferJob()
{
    file.close();
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
}

bool TransferJob::isHttp() const
{
    return request.url.rfind("http://", 0) == 0 || request.url.rfind("https://", 0) == 0;
}

bool TransferJob::openPartial()
{
    if (auto opened = file.open(request.size); !opened) {
        fail(opened.code, std::move(opened.message));
        return false;
    }
    reportedUpTo = file.length();
    return file.length() == request.size;
}

void TransferJob::prepareAttempt()
{
    curl_easy_reset(easy);
    attemptUsedHttp2PriorKnowledge = context.http2PriorKnowledge();
    applyCommonOptions(easy, context.settings(), attemptUsedHttp2PriorKnowledge);
    errorBuffer[0] = '\0';
    rangeStart = file.length();
    bytesThisAttempt = 0;
    contentRangeStart = -1;
    contentRangeTotal = -1;
    replyChecked = false;
    pausedForTokens = false;
    restartNeeded = false;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferJob::writeCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferJob::headerCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, receiveBufferSize(context.settings().maxBytesPerSecond));
    if (rangeStart > 0) {
        range = std::to_string(rangeStart) + "-" + std::to_string(request.size - 1);
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    }
}

size_t TransferJob::writeCallback(char* data, size_t size, size_t count, void* user)
{
    return static_cast<TransferJob*>(user)->receive(data, size * count);
}

size_t TransferJob::headerCallback(char* data, size_t size, size_t count, void* user)
{
    static_cast<TransferJob*>(user)->parseHeader(std::string(data, size * count));
    return size * count;
}

void TransferJob::parseHeader(const std::string& line)
{
    if (line.rfind("HTTP/", 0) == 0) {
        contentRangeStart = -1;
        contentRangeTotal = -1;
        return;
    }
    if (!startsWithNoCase(line, "content-range:")) {
        return;
    }
    // Content-Range: bytes FIRST-LAST/TOTAL (TOTAL may be *)
    const size_t bytesAt = line.find("bytes");
    if (bytesAt == std::string::npos) {
        return;
    }
    const char* cursor = line.c_str() + bytesAt + 5;
    char* end = nullptr;
    contentRangeStart = static_cast<int64_t>(std::strtoull(cursor, &end, 10));
    const char* slash = std::strchr(end, '/');
    if (slash != nullptr && std::isdigit(static_cast<unsigned char>(slash[1]))) {
        contentRangeTotal = static_cast<int64_t>(std::strtoull(slash + 1, nullptr, 10));
    }
}

size_t TransferJob::fail(TransferCode code, std::string message)
{
    if (result) {
        result = {code, std::move(message)};
    }
    return 0;
}

bool TransferJob::checkReply()
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (isHttp() && rangeStart > 0) {
        if (status == 200) {
            if (auto emptied = file.discard(); !emptied) {
                fail(emptied.code, std::move(emptied.message));
                return false;
            }
        } else if (status == 206 && contentRangeStart != static_cast<int64_t>(rangeStart)) {
            restartNeeded = true;
            return false;
        }
    }
    if (contentRangeTotal >= 0 && static_cast<uint64_t>(contentRangeTotal) != request.size) {
        fail(TransferCode::TooLarge,
             request.url + " has " + std::to_string(contentRangeTotal) + " bytes, not " + std::to_string(request.size));
        return false;
    }
    curl_off_t contentLength = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    if (contentLength >= 0 && file.length() + static_cast<uint64_t>(contentLength) > request.size) {
        fail(TransferCode::TooLarge, request.url + " is larger than " + std::to_string(request.size) + " bytes");
        return false;
    }
    return true;
}

size_t TransferJob::receive(const char* data, size_t bytes)
{
    if (context.stopped()) {
        return fail(TransferCode::Cancelled, "Cancelled");
    }
    if (!replyChecked) {
        if (!checkReply()) {
            return 0;
        }
        replyChecked = true;
    }
    if (file.length() + bytes > request.size) {
        return fail(TransferCode::TooLarge, request.url + " sent more than " + std::to_string(request.size) + " bytes");
    }
    if (isHttp() && !context.takeTokens(bytes)) {
        pausedForTokens = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!file.append(data, bytes)) {
        return fail(TransferCode::WriteFailed, "Cannot write " + kvsys::pathToUtf8(file.path()));
    }
    bytesThisAttempt += bytes;
    if (file.length() > reportedUpTo) {
        const uint64_t fresh = file.length() - reportedUpTo;
        reportedUpTo = file.length();
        context.addBytes(fresh);
    }
    return bytes;
}

void TransferJob::resumeIfPaused()
{
    if (pausedForTokens) {
        pausedForTokens = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
}

bool TransferJob::closeFile()
{
    if (auto closed = file.close(); !closed) {
        fail(closed.code, std::move(closed.message));
        return false;
    }
    return true;
}

TransferJob::Next TransferJob::retryLater(const std::string& reason)
{
    if (bytesThisAttempt >= progressResetsRetries) {
        failures = 0;
    }
    if (failures >= context.settings().retries) {
        fail(TransferCode::Failed, "Could not download " + request.url + ": " + reason);
        return Next::Fatal;
    }
    const auto delay = backOffDelay(failures);
    ++failures;
    retryTime = std::chrono::steady_clock::now() + delay;
    context.log("Downloading " + request.url + " failed (" + reason + "), retrying in " + std::to_string(delay.count())
                + " ms");
    return Next::Retry;
}

TransferJob::Next TransferJob::finish(CURLcode code)
{
    if (!result) {
        return Next::Fatal;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    const std::string reason = describeFailure(code, status, errorBuffer);
    if (code == CURLE_OK) {
        if (file.length() == request.size) {
            return closeFile() ? Next::Done : Next::Fatal;
        }
        fail(TransferCode::TooLarge,
             request.url + " ended after " + std::to_string(file.length()) + " of " + std::to_string(request.size)
                 + " bytes");
        return Next::Fatal;
    }
    if (restartNeeded || (code == CURLE_HTTP_RETURNED_ERROR && status == 416 && rangeStart > 0)) {
        // The server does not agree with what the partial holds: start it again.
        if (auto emptied = file.discard(); !emptied) {
            fail(emptied.code, std::move(emptied.message));
            return Next::Fatal;
        }
        reportedUpTo = std::max(reportedUpTo, rangeStart);
        return retryLater(restartNeeded ? "unexpected range in reply" : reason);
    }
    if (!attemptUsedHttp2PriorKnowledge && looksLikeHttp2Only(code, request.url) && bytesThisAttempt == 0) {
        context.useHttp2PriorKnowledge();
        retryTime = std::chrono::steady_clock::now();
        return Next::Retry;
    }
    if (isTransient(code, status)) {
        return retryLater(reason);
    }
    fail(TransferCode::Failed, "Could not download " + request.url + ": " + reason);
    return Next::Fatal;
}

} // namespace kvtransfer
