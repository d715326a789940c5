#include "curlcommon.h"

#include <thread>

namespace kvtransfer {
namespace {

// A refused connection is asked once more after a moment (a server restarting), not for seconds of back-off:
// the catalogue is fetched while the launcher starts.
constexpr unsigned refusalRetries = 1;
constexpr std::chrono::milliseconds refusalRetryDelay{100};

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
    std::string error;
};

Attempt fetchOnce(const std::string& url, uint64_t maxBytes, std::chrono::milliseconds timeLeft,
                  const Settings& settings, bool http2PriorKnowledge, std::string& body)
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
    attempt.code = curl_easy_perform(easy);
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
    using Clock = std::chrono::steady_clock;
    ensureCurlInitialised();
    const auto deadline = Clock::now() + totalTimeout;
    bool http2PriorKnowledge = false;
    unsigned refusals = 0;
    for (unsigned failures = 0;;) {
        body.clear();
        const auto timeLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const Attempt attempt = fetchOnce(url, maxBytes, timeLeft, settings, http2PriorKnowledge, body);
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
        std::this_thread::sleep_for(delay);
    }
}

} // namespace kvtransfer
