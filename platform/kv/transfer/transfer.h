#pragma once

// Downloads for the updater library: small whole files into memory, and chunks into partial files,
// several at a time over libcurl multi handles, resumable, retried, rate-limited. No Qt.
//
// Notes for callers:
// - A Downloader spreads its `connections` transfers over up to four lanes (threads with a libcurl multi handle
//   each, two transfers per lane), since receiving and writing is kernel work one core cannot keep up with on a
//   fast link. The callbacks still come on the thread that called run(), never concurrently.
// - URLs may be http://, https:// or file://. Redirects are followed to http:// and https:// only.
// - Cleartext HTTP starts as HTTP/1.1 with keep-alive; a server that answers only HTTP/2 (h2c) is detected
//   on the first reply and then spoken to with prior knowledge (with libcurl before 8.0 over a fresh connection
//   per request: older versions fail on a reused prior-knowledge connection). https negotiates HTTP/2 where
//   offered and multiplexes the transfers of a lane over one connection.
// - TooLarge also covers a server whose complete body is shorter than the size announced: either way the
//   content does not have the size the feed says.
// - onBytes counts bytes newly written in this run beyond what each partial held when run() began (bytes that
//   must be fetched again because a server ignored a range are not counted twice); remainingBytes() gives the
//   total that onBytes will add up to when everything succeeds.
// - A partial longer than its size is discarded; one exactly its size is handed to onDone without a request.
//   A partial is kept on failure and on cancellation, so the next run resumes it.

#include <kvsys/status.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvtransfer {

// A Downloader runs at most this many threads of its own.
constexpr unsigned maxDownloadLanes = 4;

struct Settings
{
    unsigned connections = 4;
    unsigned retries = 5;
    uint64_t maxBytesPerSecond = 0; // 0: no limit; shared by all running transfers
    unsigned lowSpeedSeconds = 30; // abort a transfer below 1 KiB/s for this long
    std::chrono::milliseconds connectTimeout{3000};
};

enum class TransferCode { Ok = 0, Failed, TooLarge, Cancelled, WriteFailed }; // Failed: after the retries, or stalled

// True on success; otherwise the code and why.
using Outcome = kvsys::BasicStatus<TransferCode>;

using LogFunction = std::function<void(const std::string&)>;

// Asked on a download thread before request index starts (requests start in order): false holds it back for a
// moment, so that a caller can keep what waits on disk bounded. Must be thread-safe.
using StartGate = std::function<bool(size_t index)>;

// A small whole file (catalogue, signature, manifest) into memory: at most maxBytes, whole fetch within totalTimeout.
// Time-outs, cuts and busy servers are retried with back-off; a refused connection or an unknown host only once,
// after a moment, since the catalogue is fetched while the launcher starts. Chunk downloads keep every retry.
Outcome fetch(const std::string& url, uint64_t maxBytes, std::chrono::milliseconds totalTimeout, const Settings&,
              const LogFunction&, std::string& body);

struct FetchControl
{
    std::vector<std::string> headers; // sent with the request, for example "Cache-Control: no-cache"
    const std::atomic<bool>* cancelled = nullptr; // when set, the fetch ends with Cancelled within about 50 ms
    // Another mirror can be asked: a refused connection, an unknown host or a TLS failure is final at once.
    bool failFast = false;
};

Outcome fetch(const std::string& url, uint64_t maxBytes, std::chrono::milliseconds totalTimeout, const Settings&,
              const LogFunction&, std::string& body, const FetchControl& control);

struct Request
{
    std::string url;
    std::filesystem::path partialFile;
    uint64_t size; // exact bytes expected
};

// Bytes still to fetch for these requests, given what their partial files hold now.
uint64_t remainingBytes(const std::vector<Request>& requests);

class Downloader
{
public:
    Downloader(Settings, LogFunction);
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Several at once, each into its partialFile, resuming from the bytes already there. On the calling thread:
    // onBytes(newBytes) as data arrives and with 0 every 20 ms while none does (false cancels: run() returns
    // Cancelled within a few milliseconds, the transfers cut), onDone(index) when request index holds exactly its
    // size (a non-Ok outcome stops everything and is returned).
    Outcome run(const std::vector<Request>& requests, const std::function<bool(uint64_t)>& onBytes,
                const std::function<Outcome(size_t)>& onDone, const StartGate& mayStart = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace kvtransfer
