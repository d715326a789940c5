#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <kvsys/filelock.h>
#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "cataloguefetch.h"
#include "feedurl.h"
#include "kvupd.h"
#include "logger.h"
#include "manifest.h"
#include "settings.h"
#include "state.h"
#include "status.h"

namespace kvupd {

struct Layout
{
    explicit Layout(const std::filesystem::path& root);

    std::filesystem::path root;
    std::filesystem::path data; // kvupd/
    std::filesystem::path stateFile;
    std::filesystem::path lockFile;
    std::filesystem::path catalogueFile;
    std::filesystem::path signatureFile;
    std::filesystem::path manifests;
    std::filesystem::path chunkCache;
    std::filesystem::path staging;
    std::filesystem::path versions;
};

struct CatalogueResult
{
    std::optional<Catalogue> catalogue;
    Status feedStatus; // true when the catalogue is the feed's own; otherwise why the feed's could not be used
};

// The library's state behind KVUPD; every public operation catches everything and maps it to a result.
class Updater
{
public:
    Updater(const std::filesystem::path& root, bool offline, std::streambuf* logBuffer);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    Logger& log() { return logger; }
    const Layout& layout() const { return paths; }
    const Settings& settings() const { return config; }
    bool isOffline() const { return offline; }
    bool networkAllowed() const;

    nlohmann::json availableVersions();
    std::map<std::string, UpdaterData_InstalledVersion> installedVersions();
    UPD_RESULT install(const std::string& version, const ProgressCallback& progress, const StageCallback& stage);
    UPD_RESULT check(const std::string& version, const std::optional<std::string>& path);
    UPD_RESULT remove(const std::string& version);
    bool clean(std::chrono::minutes olderThan);
    std::optional<std::filesystem::path> executablePath(const std::string& version, const std::string& definition);

    // For the installer, which holds the process lock while it runs. patience: how long to wait for the feed
    // before the stored catalogue serves (the fetch then goes on in the background); none: the whole budget.
    CatalogueResult obtainCatalogue(std::optional<std::chrono::milliseconds> patience = std::nullopt);
    std::optional<State> readState();
    // Applies change to the current state and writes it atomically.
    Status updateState(const std::function<void(State&)>& change);
    // The installed version's record and its verified manifest.
    std::optional<std::pair<InstalledRecord, Manifest>> installedManifest(const std::string& version);

    void setHoldingLock(bool held) { holdingLock = held; }

private:
    Judgement judge(const std::string& bytes, const std::string& signature,
                    const std::optional<kvfeed::CataloguePointer>& pointer);
    void recordFetched(CatalogueOutcome& outcome);
    std::shared_ptr<CatalogueFetch> catalogueFetch();
    // Every operation starts here. Makes sure that none of the library's own directories and files is a link, so
    // that nothing is deleted, written or created through one, and takes the lock when given one (its way is
    // checked before taking it creates the file, and everything again under it). Logs why it refuses.
    Status beginOperation(const std::string& operation, kvsys::FileLock* lock);
    // Takes the process lock; Busy when another process (or another operation of this one) holds it.
    kvsys::Status takeLock(kvsys::FileLock& lock);
    Status lockRefusal(const kvsys::Status& status) const;
    Result<Catalogue> verifyAndKeep(const std::string& bytes, const std::string& signature, bool persist);
    std::optional<Catalogue> storedCatalogue();

    Layout paths;
    bool offline;
    Logger logger;
    Settings config;
    std::mutex stateMutex; // state.json and the stored catalogue, within this process
    std::atomic<bool> holdingLock{false};
    std::atomic<int> probingLock{0};
    // When the feed last failed to deliver its catalogue (steady clock, ns; 0: not since the last success).
    std::atomic<int64_t> feedFailedAt{0};
    std::mutex fetchMutex;
    std::shared_ptr<CatalogueFetch> pendingFetch; // the catalogue's fetch under way, or the last one
};

} // namespace kvupd
