#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "status.h"
#include "transfer.h"

namespace kvupd {

// What one mirror's answer is worth.
enum class Verdict { Verified, Refused, Lagging, Unreachable };

struct Judgement
{
    Verdict verdict = Verdict::Refused;
    Status status; // why, when not verified
    std::optional<Catalogue> catalogue;
};

// Checks an answer: the catalogue's bytes, the signature, and the pointer the signature gave (if any).
using Judge = std::function<Judgement(const std::string& bytes, const std::string& signature,
                                      const std::optional<kvfeed::CataloguePointer>& pointer)>;

struct CatalogueOutcome
{
    std::optional<Catalogue> catalogue; // the first verified answer
    // True with a catalogue; UPDATER_DATA_ERROR when every answer was refused; otherwise RSYNC_ERROR (no mirror
    // answered in time, or the answers were behind the accepted serial).
    Status status;
    std::string mirror; // the base URL that gave the catalogue
};

// Asks the feed's mirrors for the catalogue, in order, on a thread of its own within one time budget: a mirror
// that fails is followed at once by the next, one silent for a second is joined by the next, asked in parallel.
// The first answer the judge verifies wins, and the others stop; onFinished then runs on that thread (to record
// the catalogue) before the outcome is published. The destructor cancels and returns within about 100 ms.
class CatalogueFetch
{
public:
    using Finished = std::function<void(CatalogueOutcome&)>;

    CatalogueFetch(std::vector<std::string> mirrors, kvtransfer::Settings transferSettings,
                   std::chrono::milliseconds budget, Judge judge, Finished onFinished, kvtransfer::LogFunction log);
    ~CatalogueFetch();
    CatalogueFetch(const CatalogueFetch&) = delete;
    CatalogueFetch& operator=(const CatalogueFetch&) = delete;

    // The outcome once it is there, waiting at most `wait` for it.
    std::optional<CatalogueOutcome> waitFor(std::chrono::milliseconds wait);
    bool finished();

private:
    // One mirror being asked, on a thread of its own; done and judgement under mutex.
    struct Attempt
    {
        std::thread thread;
        bool done = false;
        bool examined = false;
        Judgement judgement;
    };

    void run();
    // The next mirror joins. Under mutex.
    void startNext();
    // Takes in the answers that came since the last look; true when one of them failed. Under mutex.
    bool examineAnswers(std::optional<size_t>& winner, size_t& running);
    // Until an answer verifies (its index), every mirror has failed, the budget is spent or the fetch is cancelled.
    std::optional<size_t> race(std::unique_lock<std::mutex>& lock, bool& timedOut);
    CatalogueOutcome conclude(const std::vector<Judgement>& judgements, bool timedOut);
    // One mirror's answer, fetched signature first.
    Judgement ask(const std::string& mirror, bool failFast);

    std::vector<std::string> mirrors;
    kvtransfer::Settings transfer;
    std::chrono::steady_clock::time_point deadline;
    Judge judgement;
    Finished finish;
    kvtransfer::LogFunction logLine;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CatalogueOutcome> outcome;
    // The worker thread's own: the mirrors asked so far, and when the last one joined.
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Attempt>> attempts;
    size_t next = 0;
    std::chrono::steady_clock::time_point lastStart;
    std::thread worker;
};

} // namespace kvupd
