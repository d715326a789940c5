#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <kvsys/file.h>

#include "catalogue.h"
#include "manifest.h"
#include "progressreporter.h"
#include "sha256.h"
#include "state.h"
#include "status.h"
#include "transfer.h"
#include "workerpool.h"

namespace kvupd {

class Updater;

// One installation: manifest, plan (which chunks are on disk), fetch, assembly in staging, commit through state.json.
// Files that the installed version (or an interrupted earlier run) already holds whole enter staging as clones,
// hard links or moves; the others are written chunk by chunk as their chunks arrive, and a downloaded chunk is
// deleted at its last use, so the space needed follows what changes.
class Installer
{
public:
    Installer(Updater& owner, std::string wantedVersion, const ProgressCallback& progress,
              const StageCallback& stageChange);
    Status run();

private:
    enum class Source { Installed, Cache, Feed, Download }; // Installed: in a file on disk (installed or leftover)

    // A file being written, chunk after chunk as each becomes available.
    struct FileAssembly
    {
        kvsys::UniqueFile out;
        kvfeed::Sha256 hash;
        kvsys::UniqueFile source;
        std::filesystem::path sourcePath;
        size_t next = 0; // position in fileChunks
        bool opened = false;
        bool done = false;
        std::atomic<size_t> wakeups{0};
    };

    struct Chunk
    {
        ChunkRef ref;
        Source source = Source::Download;
        std::filesystem::path file; // .zst in the cache or the feed directory, or the file on disk that holds it
        uint64_t installedOffset = 0;
        std::atomic<bool> available{false};
        bool fetched = false; // from the feed in this installation
        bool needed = false; // by a file still to be assembled in this pass
        std::vector<size_t> waitingFiles; // the files of this pass that use it
        std::atomic<bool> counted{false};
        std::atomic<size_t> unwrittenFiles{0}; // files of this pass that need it and are not written yet
    };

    Status prepare(const Catalogue& catalogue);
    Status fetchManifest(const nlohmann::json& entry);
    Status downloadManifest(const std::string& url, uint64_t expectedSize, const std::string& sha256,
                            bool anotherMirrorRemains);
    Status plan();
    Status createStagingDirectories();
    Status buildFiles(const std::vector<size_t>& files);
    void selectChunks(const std::vector<size_t>& files);
    Status sourceMissingChunks();
    void probeChunksOnDisk();
    void probeFileChunks(const std::filesystem::path& file, const std::vector<ChunkRef>& refs,
                         std::vector<bool>& claimed);
    void probeCachedChunks();
    Status assemble(const std::vector<size_t>& files);
    Status downloadAndAssemble(const std::vector<size_t>& files);
    Status downloadChunks(std::vector<size_t> missing);
    kvtransfer::Outcome checkArrivedChunk(size_t index, const std::filesystem::path& partial,
                                          std::optional<size_t> wholeFrom, bool& fetchAgain);
    kvtransfer::Outcome chunkDownloaded(size_t index, const std::filesystem::path& partial);
    Status assembleFromFeed(const std::vector<size_t>& files);
    Status waitForAssembly(bool unpackingReported);
    void submitFile(size_t index);
    void assembleFile(size_t index);
    Status writeAvailableChunks(size_t index);
    Status writeChunk(FileAssembly& file, Chunk& chunk);
    Status finishFile(size_t index);
    void releaseChunk(Chunk& chunk);

    void findLeftovers();
    void reuseWholeFiles();
    bool reuseFromLeftover(size_t index);
    bool reuseFromInstalled(size_t index, const std::vector<size_t>& candidates);
    void notePlaced(size_t index, const std::filesystem::path& target, bool hardLinked);
    void removeLeftovers();
    Status rebuildChangedLinks();
    std::vector<size_t> filesToAssemble() const;
    void fail(Status status);
    Status apply(const Catalogue& catalogue);
    void carryOverUnlistedFiles();
    Status makeDurable();
    void cleanUpAfterFailure();
    void keepStagedFiles();
    void removeReplacedFiles();
    void logStatistics();
    void stage(UPD_INSTALLATION_STAGE value);
    static std::string chunkPath(const ChunkRef& chunk);
    // The mirror chunks come from: the most preferred one that has not failed (file:// is read in place).
    const std::string& feedBase() const;

    Updater& updater;
    std::string version;
    const ProgressCallback& progressCallback;
    const StageCallback& stageCallback;
    kvtransfer::MirrorSet mirrors;
    int lastStage = -1;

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
    std::vector<std::vector<char>> lastUseInFile; // per manifest file and chunk position: no later use there
    std::vector<std::unique_ptr<FileAssembly>> assemblies; // per manifest file, for the current pass
    std::vector<char> fileInStaging; // per manifest file, entered staging whole (not assembled)
    std::vector<size_t> linkedFiles; // hard links to files outside staging, hashed again before the commit
    std::vector<std::filesystem::path> leftovers; // interrupted runs' staging and version directories
    std::mutex reuseMutex;
    size_t reusedFiles = 0;

    std::optional<WorkerPool> pool;
    std::optional<ProgressReporter> reporter;
    uint64_t totalBytes = 0;
    std::atomic<uint64_t> fetchedBytes{0};
    std::atomic<uint64_t> downloadedOnDisk{0}; // downloaded in this run, not yet given back
    std::atomic<bool> stopping{false};
    std::mutex failureMutex;
    Status failure;
};

} // namespace kvupd
