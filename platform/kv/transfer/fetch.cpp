#include "curlcommon.h"

#include <thread>

namespace kvtransfer {
namespace {

// A refused connection is asked once more after a moment (a server restarting), not for seconds of back-off:
// the catalogue is fetched while the launcher starts.
constexpr unsigned refusalRetries = 1;
constexpr std::chrono::milliseconds refusalRetryDelay{100};
constexpr int cancelPollMs = 50;

struct FetchState
{
    std::string* body;
    uint64_t maxBytes;
    bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<FetchState*>(user);
    const size_t bytes = size * count;
    if (state->body->size() + bytes > state->maxBytes) {
        state->tooLarge = true;
        return 0;
    }
    state->body->append(data, bytes);
    return bytes;
}

struct Attempt
{
    CURLcode code = CURLE_OK;
    long httpStatus = 0;
    bool tooLarge = false;
    bool cancelled = false;
    std::string error;
};

bool isCancelled(const FetchControl& control)
{
    return control.cancelled != nullptr && control.cancelled->load();
}

// curl_easy_perform, but over a multi handle woken often enough to notice a cancellation, which libcurl's own
// progress callback reports only about once a second on a silent connection.
CURLcode perform(CURL* easy, const FetchControl& control, bool& cancelled)
{
    if (control.cancelled == nullptr) {
        return curl_easy_perform(easy);
    }
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        return CURLE_OUT_OF_MEMORY;
    }
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    for (int running = 1; running > 0;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running > 0 && !isCancelled(control)) {
            curl_multi_poll(multi, nullptr, 0, cancelPollMs, nullptr);
        }
        if (running > 0 && isCancelled(control)) {
            cancelled = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && !cancelled) {
            result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
}

// Sleeps for delay, or less when the fetch is cancelled meanwhile.
void pause(std::chrono::milliseconds delay, const FetchControl& control)
{
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!isCancelled(control) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min(delay, std::chrono::milliseconds(cancelPollMs)));
    }
}

Attempt fetchOnce(const std::string& url, uint64_t maxBytes, std::chrono::milliseconds timeLeft,
                  const Settings& settings, bool http2PriorKnowledge, const FetchControl& control, std::string& body)
{
    Attempt attempt;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        attempt.code = CURLE_FAILED_INIT;
        return attempt;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    FetchState state{&body, maxBytes};
    applyCommonOptions(easy, settings, http2PriorKnowledge);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeLeft.count())));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_slist* headers = nullptr;
    for (const auto& header : control.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    attempt.code = perform(easy, control, attempt.cancelled);
    curl_slist_free_all(headers);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &attempt.httpStatus);
    attempt.tooLarge = state.tooLarge || attempt.code == CURLE_FILESIZE_EXCEEDED;
    attempt.error = describeFailure(attempt.code, attempt.httpStatus, errorBuffer);
    curl_easy_cleanup(easy);
    return attempt;
}

} // namespace

Outcome fetch(const std::string& url, uint64_t maxBytes, std::chrono::milliseconds totalTimeout,
              const Settings& settings, const LogFunction& log, std::string& body)
{
    return fetch(url, maxBytes, totalTimeout, settings, log, body, FetchControl());
}

Outcome fetch(const std::string& url, uint64_t maxBytes, std::chrono::milliseconds totalTimeout,
              const Settings& settings, const LogFunction& log, std::string& body, const FetchControl& control)
{
    using Clock = std::chrono::steady_clock;
    ensureCurlInitialised();
    const auto deadline = Clock::now() + totalTimeout;
    bool http2PriorKnowledge = false;
    unsigned refusals = 0;
    for (unsigned failures = 0;;) {
        body.clear();
        const auto timeLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const Attempt attempt = fetchOnce(url, maxBytes, timeLeft, settings, http2PriorKnowledge, control, body);
        if (attempt.cancelled || isCancelled(control)) {
            body.clear();
            return {TransferCode::Cancelled, "Fetching " + url + " was cancelled"};
        }
        if (attempt.tooLarge) {
            body.clear();
            return {TransferCode::TooLarge, url + " is larger than " + std::to_string(maxBytes) + " bytes"};
        }
        if (attempt.code == CURLE_OK) {
            return {};
        }
        body.clear();
        if (!http2PriorKnowledge && looksLikeHttp2Only(attempt.code, url)) {
            http2PriorKnowledge = true;
            continue;
        }
        const bool refused = isRefusal(attempt.code);
        if (control.failFast && (refused || isTlsFailure(attempt.code))) {
            return {TransferCode::Failed, "Could not fetch " + url + ": " + attempt.error};
        }
        const auto delay = refused ? refusalRetryDelay : backOffDelay(failures);
        const bool timeRemains = Clock::now() + delay < deadline;
        const bool retriesLeft = failures < settings.retries && (!refused || refusals < refusalRetries);
        if (!isTransient(attempt.code, attempt.httpStatus) || !retriesLeft || !timeRemains) {
            return {TransferCode::Failed, "Could not fetch " + url + ": " + attempt.error};
        }
        ++failures;
        refusals += refused ? 1 : 0;
        if (log) {
            log("Fetching " + url + " failed (" + attempt.error + "), retrying in " + std::to_string(delay.count())
                + " ms");
        }
        pause(delay, control);
    }
}

} // namespace kvtransfer
