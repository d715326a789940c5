#include "transferjob.h"

#include "curlcommon.h"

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

TransferJob::TransferJob(const Request& request, size_t index, TransferContext& context)
    : request_(request)
    , index_(index)
    , context_(context)
    , file_(request.partialFile)
    , easy_(curl_easy_init())
{ }

TransferJob::~TransferJob()
{
    std::string ignored;
    file_.close(ignored);
    if (easy_ != nullptr) {
        curl_easy_cleanup(easy_);
    }
}

bool TransferJob::isHttp() const
{
    return request_.url.rfind("http://", 0) == 0 || request_.url.rfind("https://", 0) == 0;
}

bool TransferJob::openPartial()
{
    std::string error;
    if (!file_.open(request_.size, error)) {
        fail(Status::WriteFailed, error);
        return false;
    }
    reportedUpTo_ = file_.length();
    return file_.length() == request_.size;
}

void TransferJob::prepareAttempt()
{
    curl_easy_reset(easy_);
    attemptUsedHttp2PriorKnowledge_ = context_.http2PriorKnowledge();
    applyCommonOptions(easy_, context_.settings(), attemptUsedHttp2PriorKnowledge_);
    errorBuffer_[0] = '\0';
    rangeStart_ = file_.length();
    bytesThisAttempt_ = 0;
    contentRangeStart_ = -1;
    contentRangeTotal_ = -1;
    replyChecked_ = false;
    paused_ = false;
    restart_ = false;
    curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &TransferJob::writeCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &TransferJob::headerCallback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, receiveBufferSize(context_.settings().maxBytesPerSecond));
    if (rangeStart_ > 0) {
        range_ = std::to_string(rangeStart_) + "-" + std::to_string(request_.size - 1);
        curl_easy_setopt(easy_, CURLOPT_RANGE, range_.c_str());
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
        contentRangeStart_ = -1;
        contentRangeTotal_ = -1;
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
    contentRangeStart_ = static_cast<int64_t>(std::strtoull(cursor, &end, 10));
    const char* slash = std::strchr(end, '/');
    if (slash != nullptr && std::isdigit(static_cast<unsigned char>(slash[1]))) {
        contentRangeTotal_ = static_cast<int64_t>(std::strtoull(slash + 1, nullptr, 10));
    }
}

size_t TransferJob::fail(Status status, std::string message)
{
    if (outcome_) {
        outcome_ = {status, std::move(message)};
    }
    return 0;
}

bool TransferJob::checkReply()
{
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (isHttp() && rangeStart_ > 0) {
        if (status == 200) {
            std::string error;
            if (!file_.discard(error)) {
                fail(Status::WriteFailed, error);
                return false;
            }
        } else if (status == 206 && contentRangeStart_ != static_cast<int64_t>(rangeStart_)) {
            restart_ = true;
            return false;
        }
    }
    if (contentRangeTotal_ >= 0 && static_cast<uint64_t>(contentRangeTotal_) != request_.size) {
        fail(Status::TooLarge,
             request_.url + " has " + std::to_string(contentRangeTotal_) + " bytes, not "
                 + std::to_string(request_.size));
        return false;
    }
    curl_off_t contentLength = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &contentLength);
    if (contentLength >= 0 && file_.length() + static_cast<uint64_t>(contentLength) > request_.size) {
        fail(Status::TooLarge, request_.url + " is larger than " + std::to_string(request_.size) + " bytes");
        return false;
    }
    return true;
}

size_t TransferJob::receive(const char* data, size_t bytes)
{
    if (context_.stopped()) {
        return fail(Status::Cancelled, "Cancelled");
    }
    if (!replyChecked_) {
        if (!checkReply()) {
            return 0;
        }
        replyChecked_ = true;
    }
    if (file_.length() + bytes > request_.size) {
        return fail(Status::TooLarge, request_.url + " sent more than " + std::to_string(request_.size) + " bytes");
    }
    if (isHttp() && !context_.takeTokens(bytes)) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!file_.append(data, bytes)) {
        return fail(Status::WriteFailed, "Cannot write " + pathText(file_.path()));
    }
    bytesThisAttempt_ += bytes;
    if (file_.length() > reportedUpTo_) {
        const uint64_t fresh = file_.length() - reportedUpTo_;
        reportedUpTo_ = file_.length();
        context_.addBytes(fresh);
    }
    return bytes;
}

void TransferJob::resumeIfPaused()
{
    if (paused_) {
        paused_ = false;
        curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
}

bool TransferJob::closeFile()
{
    std::string error;
    if (!file_.close(error)) {
        fail(Status::WriteFailed, error);
        return false;
    }
    return true;
}

TransferJob::Next TransferJob::retryLater(const std::string& reason)
{
    if (bytesThisAttempt_ >= progressResetsRetries) {
        failures_ = 0;
    }
    if (failures_ >= context_.settings().retries) {
        fail(Status::Failed, "Could not download " + request_.url + ": " + reason);
        return Next::Fatal;
    }
    const auto delay = backOffDelay(failures_);
    ++failures_;
    retryAt_ = std::chrono::steady_clock::now() + delay;
    context_.log("Downloading " + request_.url + " failed (" + reason + "), retrying in "
                 + std::to_string(delay.count()) + " ms");
    return Next::Retry;
}

TransferJob::Next TransferJob::finish(CURLcode code)
{
    if (!outcome_) {
        return Next::Fatal;
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    const std::string reason = describeFailure(code, status, errorBuffer_);
    if (code == CURLE_OK) {
        if (file_.length() == request_.size) {
            return closeFile() ? Next::Done : Next::Fatal;
        }
        fail(Status::TooLarge,
             request_.url + " ended after " + std::to_string(file_.length()) + " of " + std::to_string(request_.size)
                 + " bytes");
        return Next::Fatal;
    }
    std::string error;
    if (restart_ || (code == CURLE_HTTP_RETURNED_ERROR && status == 416 && rangeStart_ > 0)) {
        // The server does not agree with what the partial holds: start it again.
        if (!file_.discard(error)) {
            fail(Status::WriteFailed, error);
            return Next::Fatal;
        }
        reportedUpTo_ = std::max(reportedUpTo_, rangeStart_);
        return retryLater(restart_ ? "unexpected range in reply" : reason);
    }
    if (!attemptUsedHttp2PriorKnowledge_ && looksLikeHttp2Only(code, request_.url) && bytesThisAttempt_ == 0) {
        context_.useHttp2PriorKnowledge();
        retryAt_ = std::chrono::steady_clock::now();
        return Next::Retry;
    }
    if (isTransient(code, status)) {
        return retryLater(reason);
    }
    fail(Status::Failed, "Could not download " + request_.url + ": " + reason);
    return Next::Fatal;
}

} // namespace kvtransfer
