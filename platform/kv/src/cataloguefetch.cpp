#include "cataloguefetch.h"

namespace kvupd {

namespace {

using Clock = std::chrono::steady_clock;

// A mirror that has not answered in this time is joined by the next.
constexpr auto silence = std::chrono::seconds(1);

Judgement unreachable(Status status)
{
    return {Verdict::Unreachable, std::move(status), std::nullopt};
}

} // namespace

CatalogueFetch::CatalogueFetch(std::vector<std::string> mirrorUrls, kvtransfer::Settings transferSettings,
                               std::chrono::milliseconds budget, Judge judge, Finished onFinished,
                               kvtransfer::LogFunction log)
    : mirrors(std::move(mirrorUrls))
    , transfer(std::move(transferSettings))
    , deadline(Clock::now() + budget)
    , judgement(std::move(judge))
    , finish(std::move(onFinished))
    , logLine(std::move(log))
{
    worker = std::thread([this] { run(); });
}

CatalogueFetch::~CatalogueFetch()
{
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    changed.notify_all();
    worker.join();
}

std::optional<CatalogueOutcome> CatalogueFetch::waitFor(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex);
    changed.wait_for(lock, wait, [this] { return outcome.has_value(); });
    return outcome;
}

bool CatalogueFetch::finished()
{
    std::lock_guard lock(mutex);
    return outcome.has_value();
}

Judgement CatalogueFetch::ask(const std::string& mirror, bool failFast)
{
    // The signature is the one mutable file a cache must not answer from its store; what it names is immutable.
    const kvtransfer::FetchControl mutableFile{{"Cache-Control: no-cache"}, &stop, failFast};
    const kvtransfer::FetchControl immutableFile{{}, &stop, failFast};
    const auto timeLeft
        = [this] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
    const auto failed = [](const kvtransfer::Outcome& transferred) {
        if (transferred.code == kvtransfer::TransferCode::TooLarge) {
            return Judgement{Verdict::Refused, {UPDATER_DATA_ERROR, transferred.message}, std::nullopt};
        }
        return unreachable({RSYNC_ERROR, transferred.message});
    };
    std::string signature;
    auto got = kvtransfer::fetch(mirror + "/catalog.json.minisig", maxSignatureBytes, timeLeft(), transfer, logLine,
                                 signature, mutableFile);
    if (!got) {
        return failed(got);
    }
    const auto pointer = kvfeed::parseCataloguePointer(kvfeed::trustedCommentOf(signature).value_or(""));
    if (!pointer) {
        return {Verdict::Refused, {UPDATER_DATA_ERROR, pointer.status().message}, std::nullopt};
    }
    const bool pointed = pointer->has_value();
    std::string bytes;
    got = kvtransfer::fetch(mirror + "/" + (pointed ? (*pointer)->path : std::string("catalog.json")),
                            maxCatalogueBytes, timeLeft(), transfer, logLine, bytes,
                            pointed ? immutableFile : mutableFile);
    if (!got) {
        return failed(got);
    }
    return judgement(bytes, signature, *pointer);
}

void CatalogueFetch::startNext()
{
    auto attempt = std::make_unique<Attempt>();
    Attempt* slot = attempt.get();
    const std::string mirror = mirrors[next];
    const bool failFast = next + 1 < mirrors.size();
    attempts.push_back(std::move(attempt));
    ++next;
    lastStart = Clock::now();
    slot->thread = std::thread([this, slot, mirror, failFast] {
        Judgement judged = ask(mirror, failFast);
        std::lock_guard guard(mutex);
        slot->judgement = std::move(judged);
        slot->done = true;
        changed.notify_all();
    });
}

bool CatalogueFetch::examineAnswers(std::optional<size_t>& winner, size_t& running)
{
    bool failure = false;
    running = 0;
    for (size_t i = 0; i < attempts.size(); ++i) {
        Attempt& attempt = *attempts[i];
        if (!attempt.done) {
            ++running;
        } else if (!attempt.examined) {
            attempt.examined = true;
            if (attempt.judgement.verdict == Verdict::Verified) {
                winner = winner.value_or(i);
                continue;
            }
            logLine("The mirror " + mirrors[i] + " gives no usable catalogue: " + attempt.judgement.status.message);
            failure = true;
        }
    }
    return failure;
}

std::optional<size_t> CatalogueFetch::race(std::unique_lock<std::mutex>& lock, bool& timedOut)
{
    std::optional<size_t> winner;
    if (!mirrors.empty()) {
        startNext();
    }
    while (!cancelled) {
        size_t running = 0;
        const bool failure = examineAnswers(winner, running);
        if (winner) {
            return winner;
        }
        const auto now = Clock::now();
        if (next < mirrors.size() && (failure || running == 0 || now >= lastStart + silence)) {
            startNext();
            continue;
        }
        if (running == 0) {
            return std::nullopt;
        }
        if (now >= deadline) {
            timedOut = true;
            return std::nullopt;
        }
        changed.wait_until(lock, next < mirrors.size() ? std::min(deadline, lastStart + silence) : deadline);
    }
    return std::nullopt;
}

void CatalogueFetch::run()
{
    std::unique_lock lock(mutex);
    bool timedOut = false;
    const std::optional<size_t> winner = race(lock, timedOut);
    stop = true;
    lock.unlock();
    for (auto& attempt : attempts) {
        attempt->thread.join();
    }

    CatalogueOutcome result;
    if (winner) {
        result.catalogue = std::move(attempts[*winner]->judgement.catalogue);
        result.mirror = mirrors[*winner];
    } else if (cancelled) {
        result.status = {RSYNC_ERROR, "the catalogue's fetch was cancelled"};
    } else {
        std::vector<Judgement> judgements;
        for (auto& attempt : attempts) {
            if (attempt->done) {
                judgements.push_back(std::move(attempt->judgement));
            }
        }
        result = conclude(judgements, timedOut);
    }
    if (finish && !cancelled) {
        finish(result);
    }
    lock.lock();
    outcome = std::move(result);
    changed.notify_all();
}

CatalogueOutcome CatalogueFetch::conclude(const std::vector<Judgement>& judgements, bool timedOut)
{
    // A lagging answer is as good as none: the stored catalogue serves. Refusals count only when every answer
    // that came was refused.
    const Judgement* lagging = nullptr;
    const Judgement* refused = nullptr;
    const Judgement* other = nullptr;
    for (const auto& judged : judgements) {
        if (judged.verdict == Verdict::Lagging) {
            lagging = &judged;
        } else if (judged.verdict == Verdict::Refused) {
            refused = &judged;
        } else {
            other = &judged;
        }
    }
    CatalogueOutcome result;
    if (lagging) {
        result.status = {RSYNC_ERROR, lagging->status.message};
    } else if (refused) {
        result.status = {UPDATER_DATA_ERROR, refused->status.message};
    } else if (timedOut) {
        result.status = {RSYNC_ERROR, "the feed is too slow to answer"};
    } else {
        result.status
            = other ? Status{RSYNC_ERROR, other->status.message} : Status{RSYNC_ERROR, "no feed is configured"};
    }
    return result;
}

} // namespace kvupd
