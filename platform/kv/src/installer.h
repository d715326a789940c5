#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue.h"
#include "manifest.h"
#include "progressreporter.h"
#include "state.h"
#include "status.h"
#include "workerpool.h"

namespace kvupd {

class Updater;

// One installation: manifest, plan (which chunks are on disk), fetch, assembly in staging, commit through state.json.
class Installer
{
public:
    Installer(Updater& owner, std::string wantedVersion, const ProgressCallback& progress,
              const StageCallback& stageChange);
    Status run();

private:
    enum class Source { Installed, Cache, Feed, Download };

    struct Chunk
    {
        ChunkRef ref;
        Source source = Source::Download;
        std::filesystem::path file; // .zst in the cache or the feed directory
        size_t installedFile = 0;
        uint64_t installedOffset = 0;
        bool available = false;
        bool fetched = false; // from the feed in this installation
        std::vector<size_t> waitingFiles;
        std::atomic<bool> counted{false};
    };

    Status prepare(const Catalogue& catalogue);
    Status fetchManifest(const nlohmann::json& entry);
    Status plan();
    void probeInstalledChunks();
    void probeCachedChunks();
    Status assemble();
    Status downloadAndAssemble();
    Status assembleFromFeed();
    Status waitForAssembly(bool unpackingReported);
    void submitFile(size_t index);
    void assembleFile(size_t index);
    Status writeFile(size_t index);
    void fail(Status status);
    Status apply(const Catalogue& catalogue);
    void carryOverUnlistedFiles();
    Status makeDurable();
    void cleanUpAfterFailure();
    void removeReplacedFiles();
    void logStatistics();
    void stage(UPD_INSTALLATION_STAGE value);
    std::string chunkUrl(const ChunkRef& chunk) const;

    Updater& updater;
    std::string version;
    const ProgressCallback& progressCallback;
    const StageCallback& stageCallback;

    std::string manifestBytes;
    Manifest manifest;
    std::optional<InstalledRecord> previous; // the installation this one replaces
    std::optional<std::pair<InstalledRecord, Manifest>> installed; // with its verified manifest, when it has one
    std::filesystem::path installedDirectory;
    std::string installationId;
    std::filesystem::path stagingDirectory;
    std::filesystem::path newManifestFile;
    std::filesystem::path newDirectory;

    std::vector<std::unique_ptr<Chunk>> chunks;
    std::unordered_map<std::string, size_t> chunkIndex;
    std::vector<std::vector<size_t>> fileChunks; // per manifest file, index into chunks per chunk occurrence
    std::vector<size_t> fileWaiting; // per manifest file, unique chunks not yet available

    std::optional<WorkerPool> pool;
    std::optional<ProgressReporter> reporter;
    uint64_t totalBytes = 0;
    std::atomic<uint64_t> fetchedBytes{0};
    std::atomic<bool> stopping{false};
    std::mutex failureMutex;
    Status failure;
};

} // namespace kvupd
