/*
 * Decides which catalogue the library works with and answers what is available and installed. A
 * fetch runs on its own thread and hands each candidate to judge, then its outcome to
 * recordFetched, which keeps an accepted catalogue through verifyAndKeep. Callers wait in
 * obtainCatalogue and fall back to the stored copy, which is verified again whenever it is read.
 * stateMutex guards state.json and the stored files between threads, the lock file does so between
 * processes, and fetchMutex guards only the pointer to the current fetch.
 */
#include "updater.h"

#include <ctime>
#include <thread>

#include <kvsys/atomicwrite.h>
#include <kvsys/file.h>
#include <kvsys/filelock.h>
#include <kvsys/utf8path.h>

#include "ownpaths.h"
#include "sha256.h"
#include "transfer.h"

namespace fs = std::filesystem;

namespace kvupd {

namespace {

// The budget given to a fetch, and also how long a caller without a patience of its own first
// waits.
constexpr auto catalogueTimeout = std::chrono::seconds(5);
constexpr auto unreachableFeedPause = std::chrono::seconds(10);
constexpr auto storedCataloguePatience = std::chrono::milliseconds(1000);

} // namespace

// data is initialised from rootDir and then used by the members after it, so it must stay declared
// ahead of them in the struct. For the root /g the chunks lie in /g/kvupd/cache/chunks, while
// versions is /g/versions, beside kvupd and not inside it.
Layout::Layout(const fs::path& rootDir)
    : root(rootDir)
    , data(rootDir / "kvupd")
    , stateFile(data / "state.json")
    , lockFile(data / "lock")
    , catalogueFile(data / "catalog.json")
    , signatureFile(data / "catalog.json.minisig")
    , manifests(data / "manifests")
    , chunkCache(data / "cache" / "chunks")
    , staging(data / "staging")
    , versions(rootDir / "versions")
{ }

// The root is made absolute once, so a later change of the working directory does not move it, and
// normalised, so /g/a/../b becomes /g/b. If it cannot be made absolute, it is used as given.
Updater::Updater(const fs::path& root, bool offlineMode, std::streambuf* logBuffer)
    : paths([&] {
        std::error_code ec;
        const fs::path absolute = fs::absolute(root, ec);
        return ec ? root : absolute.lexically_normal();
    }())
    , offline(offlineMode)
{
    // The buffer is set first because loadSettings logs the keys it ignores.
    logger.setBuffer(logBuffer);
    config = loadSettings(paths.root, logger);
}

Updater::~Updater()
{
    // Stops a catalogue's fetch still under way (within about 100 ms) before the state it records into goes.
    std::lock_guard lock(fetchMutex);
    pendingFetch.reset();
}

// Offline mode still allows a feed that is a file URL. Only the most preferred mirror counts, not
// the ones after it.
bool Updater::networkAllowed() const
{
    return !offline || isFileUrl(config.preferredFeedUrl());
}

// Retries only while the holder may be a thread of this process inside verifyAndKeep, which
// probingLock counts. If the lock is busy and the count is 0, the holder is an operation that may
// run for long, so the refusal comes at once. The longest wait is 40 times 25 ms, one second.
kvsys::Status Updater::takeLock(kvsys::FileLock& lock)
{
    // A catalogue being recorded by another thread of this process holds the lock for a moment only.
    kvsys::Status status;
    for (int attempt = 0; attempt < 40; ++attempt) {
        status = lock.tryLock();
        if (status || status.code != kvsys::Errc::Busy || probingLock == 0) {
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return status;
}

Status Updater::lockRefusal(const kvsys::Status& status) const
{
    if (status.code == kvsys::Errc::Invalid) { // the lock file is a link
        return {CREATE_DIR_ERROR, status.message};
    }
    if (status.code != kvsys::Errc::Busy) {
        return {UNKNOWN_ERROR, status.message};
    }
    return {UNKNOWN_ERROR,
            "another process is installing, removing or cleaning in " + kvsys::pathToUtf8(paths.root) + " ("
                + kvsys::pathToUtf8(paths.lockFile) + " is held)"};
}

// Each step runs only if the ones before it succeeded, so the logged reason is the first failure.
// The lock object belongs to the caller, and the lock must stay held until the operation returns.
// Without a lock, only the check for links is made.
Status Updater::beginOperation(const std::string& operation, kvsys::FileLock* lock)
{
    Status status;
    if (lock) {
        status = refuseLinks(lockPaths(paths));
        if (status) {
            if (const auto locked = takeLock(*lock); !locked) {
                status = lockRefusal(locked);
            }
        }
    }
    if (status) {
        status = refuseLinks(ownPaths(paths));
    }
    if (!status) {
        logger.write("Cannot " + operation + ": " + status.message);
    }
    return status;
}

// No value means that the file exists but cannot be used; a missing file gives an empty State. The
// difference matters to clean, which deletes no versions when it cannot tell which one to keep.
std::optional<State> Updater::readState()
{
    std::lock_guard lock(stateMutex);
    auto state = loadState(paths.stateFile);
    if (!state) {
        logger.write("The installation state cannot be used: " + state.status().message);
        return std::nullopt;
    }
    return std::move(*state);
}

// Loading, changing and saving happen under one hold of stateMutex, so that two threads cannot
// overwrite each other's change. change runs inside it and must not call readState, updateState or
// anything else that takes the mutex, which is not recursive.
Status Updater::updateState(const std::function<void(State&)>& change)
{
    std::lock_guard lock(stateMutex);
    auto loaded = loadState(paths.stateFile);
    if (!loaded) {
        // Unreadable, it names nothing we could keep; starting afresh lets an installation repair it.
        logger.write("The installation state is replaced: " + loaded.status().message);
    }
    State state = loaded ? std::move(*loaded) : State{};
    change(state);
    if (auto saved = saveState(paths.stateFile, state); !saved) {
        return {CREATE_DIR_ERROR, "cannot record the installation state: " + saved.message};
    }
    return {};
}

// Verifies a catalogue against the key and the recorded serials and, if persist is set, stores it
// for offline use. Storing is a by-product: when it is impossible or fails, the verified catalogue
// is returned all the same.
Result<Catalogue> Updater::verifyAndKeep(const std::string& bytes, const std::string& signature, bool persist)
{
    std::string keyError;
    const auto key = kvsig::parsePublicKey(config.publicKey, &keyError);
    if (!key) {
        return Status{UPDATER_DATA_ERROR, "the trusted public key cannot be used: " + keyError};
    }
    // Held to the end, so that no other thread records a serial between the comparison here and
    // the save below.
    std::lock_guard lock(stateMutex);
    auto loaded = loadState(paths.stateFile);
    State state = loaded ? std::move(*loaded) : State{};
    auto verified = verifyCatalogue(bytes, signature, *key, state.serials, std::time(nullptr));
    if (!verified || !persist) {
        return verified;
    }
    const Catalogue& out = *verified;
    // Tells takeLock that a busy lock is this brief one. It is declared before probe and therefore
    // destroyed after it, so the count falls only once the probe has gone.
    struct Probing
    {
        std::atomic<int>& count;
        explicit Probing(std::atomic<int>& probers)
            : count(probers)
        {
            ++count;
        }
        ~Probing() { --count; }
    } probing(probingLock);
    // Taking the lock creates kvupd/lock, so its way is checked first; everything written here, under the lock.
    kvsys::FileLock probe(paths.lockFile);
    // During an installation this process already holds the lock, and a probe would find it busy
    // and keep nothing. The installer's own lock then covers the writes.
    Status clear = holdingLock ? Status{} : refuseLinks(lockPaths(paths));
    if (clear && !holdingLock && !probe.tryLock()) {
        return verified; // another process is writing here; the next fetch records it
    }
    if (clear) {
        clear = refuseLinks(ownPaths(paths));
    }
    if (!clear) {
        logger.write("The verified catalogue is not kept for offline use: " + clear.message);
        return verified;
    }
    // A key seen for the first time gets a record with serial 0 and an empty hash here, and the
    // empty hash makes the test below succeed.
    auto& record = state.serials[out.keyId];
    std::error_code ec;
    // With serial 7 recorded, a catalogue of serial 8 is written, while 7 again is written only if
    // the stored file has gone. This spares the disk when the feed has nothing new.
    if (out.serial > record.serial || record.catalogueSha256.empty() || !fs::exists(paths.catalogueFile, ec)) {
        record = {out.serial, kvfeed::sha256Hex(bytes)};
        // The state is saved last, so that a serial is recorded only once both files it stands for
        // are written. The first failure stops the chain.
        std::string error;
        if (auto written = kvsys::writeFileAtomically(paths.signatureFile, signature); !written) {
            error = written.message;
        } else if (written = kvsys::writeFileAtomically(paths.catalogueFile, bytes); !written) {
            error = written.message;
        } else if (auto saved = saveState(paths.stateFile, state); !saved) {
            error = saved.message;
        }
        if (!error.empty()) {
            logger.write("The verified catalogue cannot be kept for offline use: " + error);
        }
    }
    return verified;
}

// A catalogue that was never stored is an ordinary case and is not logged; an unreadable or
// refused one is.
std::optional<Catalogue> Updater::storedCatalogue()
{
    std::error_code ec;
    if (!fs::exists(paths.catalogueFile, ec)) {
        return std::nullopt;
    }
    const auto bytes = kvsys::readSmallFile(paths.catalogueFile, maxCatalogueBytes);
    const auto signature = kvsys::readSmallFile(paths.signatureFile, maxSignatureBytes);
    if (!bytes || !signature) {
        logger.write("The stored catalogue cannot be read");
        return std::nullopt;
    }
    // The files are checked like a download, with the present key, serials and time. persist is
    // false because they are already on disk.
    auto catalogue = verifyAndKeep(*bytes, *signature, false);
    if (!catalogue) {
        logger.write("The stored catalogue is refused: " + catalogue.status().message);
        return std::nullopt;
    }
    return std::move(*catalogue);
}

// Sorts one mirror's answer for the fetch without recording anything. Lagging is kept apart from
// Refused, so that a mirror which is merely behind can be told from one whose answer is wrong.
Judgement Updater::judge(const std::string& bytes, const std::string& signature,
                         const std::optional<kvfeed::CataloguePointer>& pointer)
{
    std::string keyError;
    const auto key = kvsig::parsePublicKey(config.publicKey, &keyError);
    if (!key) {
        return {Verdict::Refused, {UPDATER_DATA_ERROR, "the trusted public key cannot be used: " + keyError}, {}};
    }
    // The serials are left empty on purpose: the serial is checked separately below, where
    // checkSerial can report through lagging why it refuses.
    auto verified = verifyCatalogue(bytes, signature, *key, {}, std::time(nullptr));
    Status status = verified.status();
    if (verified && pointer) {
        status = checkPointer(*verified, *pointer);
    }
    if (!status) {
        return {Verdict::Refused, status, {}};
    }
    bool lagging = false;
    {
        std::lock_guard lock(stateMutex);
        auto loaded = loadState(paths.stateFile);
        status = checkSerial(*verified, loaded ? loaded->serials : State{}.serials, &lagging);
    }
    if (!status) {
        return {lagging ? Verdict::Lagging : Verdict::Refused, status, {}};
    }
    return {Verdict::Verified, {}, std::move(*verified)};
}

// On the fetch's own thread, also when nobody waits for it any more: the next call sees what it recorded.
void Updater::recordFetched(CatalogueOutcome& outcome)
{
    if (outcome.catalogue) {
        // Verified a second time because judge has let go of stateMutex since, and another
        // catalogue may have been recorded in between.
        auto kept = verifyAndKeep(outcome.catalogue->bytes, outcome.catalogue->signature, true);
        if (kept) {
            outcome.catalogue = std::move(*kept);
        } else {
            // Only a higher serial recorded meanwhile refuses it now: it is behind, as a lagging mirror is.
            outcome.status = {RSYNC_ERROR, kept.status().message};
            outcome.catalogue.reset();
        }
    }
    // A data error means that the feed did answer, so it clears the failure time. Other failures,
    // including the refusal just above, start the pause that availableVersions keeps.
    const bool reached = outcome.catalogue || outcome.status.code == UPDATER_DATA_ERROR;
    feedFailedAt = reached ? 0 : std::chrono::steady_clock::now().time_since_epoch().count();
}

// Callers share one fetch while it runs; a finished one is replaced, so the next call asks the
// feed anew. The callbacks use this object and run on the fetch's thread. They must not take
// fetchMutex, which the destructor holds while it stops the fetch.
std::shared_ptr<CatalogueFetch> Updater::catalogueFetch()
{
    std::lock_guard lock(fetchMutex);
    if (pendingFetch && !pendingFetch->finished()) {
        return pendingFetch; // a caller on another thread, or a start whose fetch went on in the background
    }
    pendingFetch.reset();
    pendingFetch = std::make_shared<CatalogueFetch>(
        config.feedUrls, config.transfer, catalogueTimeout,
        [this](const std::string& bytes, const std::string& signature,
               const std::optional<kvfeed::CataloguePointer>& pointer) { return judge(bytes, signature, pointer); },
        [this](CatalogueOutcome& outcome) { recordFetched(outcome); },
        [this](const std::string& line) { logger.write(line); });
    return pendingFetch;
}

// Tries the feed first and the stored catalogue second. The result may hold a catalogue and a
// failed feedStatus together, which means that the stored one is in use; without a catalogue,
// feedStatus says why the feed gave none.
CatalogueResult Updater::obtainCatalogue(std::optional<std::chrono::milliseconds> patience)
{
    CatalogueResult result;
    if (offline) {
        result.feedStatus = {RSYNC_ERROR, "working offline"};
        result.catalogue = storedCatalogue();
        return result;
    }
    const auto fetch = catalogueFetch();
    auto outcome = fetch->waitFor(patience.value_or(catalogueTimeout));
    // Only a caller with a patience is served early, and only if the stored catalogue proves
    // usable; otherwise the wait goes on.
    if (!outcome && patience) {
        result.catalogue = storedCatalogue();
        if (result.catalogue) {
            logger.write("The feed has not answered within " + std::to_string(patience->count())
                         + " ms; using the last verified catalogue while the fetch goes on");
            result.feedStatus = {RSYNC_ERROR, "the feed has not answered yet"};
            return result;
        }
    }
    // The fetch keeps to its own budget; the margin covers its last moments.
    if (!outcome) {
        // Up to 6 s more: a patience of 1 s can thus end after 7 s, and a call without one after
        // 11 s.
        outcome = fetch->waitFor(catalogueTimeout + std::chrono::seconds(1));
    }
    if (outcome && outcome->catalogue) {
        result.catalogue = std::move(outcome->catalogue);
        return result;
    }
    result.feedStatus = outcome ? outcome->status : Status{RSYNC_ERROR, "the feed is too slow to answer"};
    const std::string what = result.feedStatus.code == UPDATER_DATA_ERROR ? "refused" : "cannot be fetched";
    result.feedStatus.message = "the catalogue " + what + ": " + result.feedStatus.message;
    logger.write("The feed's catalogue cannot be used (" + result.feedStatus.message
                 + "); falling back to the last verified catalogue");
    result.catalogue = storedCatalogue();
    return result;
}

// Gives the catalogue's versions, or a JSON null when neither the feed nor the disk has a usable
// catalogue.
nlohmann::json Updater::availableVersions()
{
    // A feed that failed moments ago is not asked (and waited for) again: a start asks for the catalogue twice.
    const auto failedAt = std::chrono::steady_clock::duration(feedFailedAt.load());
    // 0 means no recent failure. After a failure at second 100, a call at 104 uses the stored
    // catalogue and one at 111 asks the feed again.
    if (!offline && failedAt.count() != 0
        && std::chrono::steady_clock::now().time_since_epoch() - failedAt < unreachableFeedPause) {
        logger.write("The feed failed moments ago; using the last verified catalogue");
        auto stored = storedCatalogue();
        return stored ? stored->versions : nlohmann::json(nullptr);
    }
    // With a catalogue stored, a silent feed delays a start by no more than a second.
    std::error_code ec;
    const bool stored = fs::exists(paths.catalogueFile, ec);
    auto result = obtainCatalogue(stored ? std::optional(storedCataloguePatience) : std::nullopt);
    if (!result.catalogue) {
        return nullptr;
    }
    return result.catalogue->versions;
}

// Holds one entry at most, since the state records a single installation. A state that cannot be
// used gives an empty map, as if nothing were installed.
std::map<std::string, UpdaterData_InstalledVersion> Updater::installedVersions()
{
    std::map<std::string, UpdaterData_InstalledVersion> versions;
    const auto state = readState();
    if (state && state->installed) {
        const fs::path directory = paths.root / kvsys::pathFromUtf8(state->installed->directory);
        versions[state->installed->version] = {kvsys::pathToUtf8(directory.lexically_normal())};
    }
    return versions;
}

std::optional<std::pair<InstalledRecord, Manifest>> Updater::installedManifest(const std::string& version)
{
    const auto state = readState();
    if (!state || !state->installed || state->installed->version != version) {
        return std::nullopt;
    }
    const auto& record = *state->installed;
    const fs::path file = paths.data / kvsys::pathFromUtf8(record.manifest);
    const auto bytes = kvsys::readSmallFile(file, 256u * 1024 * 1024);
    // The hash recorded in state.json binds the manifest to the installation. It is compared
    // before parsing, so altered bytes never reach parseManifest.
    if (!bytes || kvfeed::sha256Hex(*bytes) != record.manifestSha256) {
        logger.write("The manifest of the installed version " + version + " is missing or altered");
        return std::nullopt;
    }
    auto manifest = parseManifest(*bytes, version);
    if (!manifest) {
        logger.write("The manifest of the installed version " + version + " is refused: " + manifest.status().message);
        return std::nullopt;
    }
    return std::make_pair(record, std::move(*manifest));
}

// Looks the definition up in the verified manifest, which is read and hashed again on each call.
// The path is only put together; whether the file exists is not tested.
std::optional<fs::path> Updater::executablePath(const std::string& version, const std::string& definition)
{
    const auto installed = installedManifest(version);
    if (!installed) {
        return std::nullopt;
    }
    const auto it = installed->second.executables.find(definition);
    if (it == installed->second.executables.end()) {
        return std::nullopt;
    }
    return (paths.root / kvsys::pathFromUtf8(installed->first.directory) / kvsys::pathFromUtf8(it->second))
        .lexically_normal();
}

} // namespace kvupd
