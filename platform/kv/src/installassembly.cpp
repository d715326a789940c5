#include "installer.h"

#include <algorithm>
#include <memory>

#include <kvsys/file.h>
#include <kvsys/utf8path.h>

#include "chunkio.h"
#include "sha256.h"
#include "transfer.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace kvupd {

namespace {

UPD_RESULT resultOf(kvtransfer::TransferCode code)
{
    switch (code) {
    case kvtransfer::TransferCode::Ok:
        return OK;
    case kvtransfer::TransferCode::Failed:
        return RSYNC_ERROR;
    case kvtransfer::TransferCode::TooLarge:
        return CONTENT_LEN_ERROR;
    case kvtransfer::TransferCode::Cancelled:
        return UNKNOWN_ERROR;
    case kvtransfer::TransferCode::WriteFailed:
        return CREATE_DIR_ERROR;
    }
    return UNKNOWN_ERROR;
}

} // namespace

Status Installer::plan()
{
    fileChunks.resize(manifest.files.size());
    fileWaiting.assign(manifest.files.size(), 0);
    fileInStaging.assign(manifest.files.size(), 0);
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        for (const auto& ref : manifest.files[i].chunks) {
            auto [it, added] = chunkIndex.try_emplace(ref.sha256, chunks.size());
            if (added) {
                chunks.push_back(std::make_unique<Chunk>());
                chunks.back()->ref = ref;
            } else if (chunks[it->second]->ref.size != ref.size || chunks[it->second]->ref.zsize != ref.zsize) {
                return {UPDATER_DATA_ERROR,
                        "the manifest gives the chunk " + ref.sha256.substr(0, 12) + " two different sizes"};
            }
            fileChunks[i].push_back(it->second);
        }
    }
    // Over HTTP the download lanes want cores of their own to receive and write.
    pool.emplace(WorkerPool::defaultThreads(isFileUrl(updater.settings().feedUrl) ? 0 : kvtransfer::maxDownloadLanes));
    return {};
}

// One pass over the files still to assemble: which chunks they need, where each comes from, then the assembly.
// A second pass (for linked files that changed) finds the chunks again, since the first may have used them up.
Status Installer::buildFiles(const std::vector<size_t>& files)
{
    selectChunks(files);
    probeInstalledChunks();
    probeCachedChunks();
    if (auto status = sourceMissingChunks(); !status)
        return status;
    return assemble(files);
}

void Installer::selectChunks(const std::vector<size_t>& files)
{
    for (auto& chunk : chunks) {
        chunk->needed = false;
        chunk->available = false;
        chunk->source = Source::Download;
        chunk->waitingFiles.clear();
        chunk->unwrittenFiles = 0;
    }
    for (size_t file : files) {
        fileWaiting[file] = 0;
        for (size_t index : fileChunks[file]) {
            Chunk& chunk = *chunks[index];
            chunk.needed = true;
            if (chunk.waitingFiles.empty() || chunk.waitingFiles.back() != file) {
                chunk.waitingFiles.push_back(file); // every file of the pass that needs it, once each
                ++chunk.unwrittenFiles;
            }
        }
    }
}

Status Installer::sourceMissingChunks()
{
    const bool localFeed = isFileUrl(updater.settings().feedUrl);
    const fs::path feedDirectory = localFeed ? fileUrlToPath(updater.settings().feedUrl) : fs::path();
    for (auto& chunk : chunks) {
        if (!chunk->needed || chunk->available)
            continue;
        if (localFeed) {
            chunk->source = Source::Feed;
            chunk->file = feedDirectory / "chunks" / chunk->ref.sha256.substr(0, 2) / (chunk->ref.sha256 + ".zst");
            chunk->available = true;
            chunk->fetched = true;
            chunk->counted = false;
            totalBytes += chunk->ref.zsize;
        } else if (!updater.networkAllowed()) {
            return {RSYNC_ERROR, "working offline: chunks of " + version + " would have to be downloaded"};
        }
    }
    return {};
}

void Installer::probeInstalledChunks()
{
    if (!installed)
        return;
    const auto& oldFiles = installed->second.files;
    std::vector<std::vector<std::pair<size_t, uint64_t>>> probes(oldFiles.size()); // chunk, offset per old file
    std::vector<bool> claimed(chunks.size(), false);
    for (size_t f = 0; f < oldFiles.size(); ++f) {
        uint64_t offset = 0;
        for (const auto& ref : oldFiles[f].chunks) {
            const auto it = chunkIndex.find(ref.sha256);
            if (it != chunkIndex.end() && chunks[it->second]->needed && !claimed[it->second]
                && chunks[it->second]->ref.size == ref.size) {
                claimed[it->second] = true;
                probes[f].emplace_back(it->second, offset);
            }
            offset += ref.size;
        }
    }
    for (size_t f = 0; f < oldFiles.size(); ++f) {
        if (probes[f].empty())
            continue;
        pool->submit([this, f, list = std::move(probes[f])] {
            const fs::path file = installedDirectory / kvsys::pathFromUtf8(installed->second.files[f].path);
            const kvsys::UniqueFile in = kvsys::openFile(file, "rb");
            for (const auto& [index, offset] : list) {
                Chunk& chunk = *chunks[index];
                if (in && copyChunkFromFile(in.get(), offset, chunk.ref, {})) {
                    chunk.source = Source::Installed;
                    chunk.installedFile = f;
                    chunk.installedOffset = offset;
                    chunk.available = true;
                }
            }
        });
    }
    pool->waitIdle();
}

void Installer::probeCachedChunks()
{
    std::error_code ec;
    for (auto& owned : chunks) {
        Chunk* chunk = owned.get();
        if (!chunk->needed || chunk->available)
            continue;
        const fs::path cached = updater.layout().chunkCache / (chunk->ref.sha256 + ".zst");
        if (!fs::exists(cached, ec))
            continue;
        pool->submit([chunk, cached] {
            std::error_code ignored;
            if (decodeChunkFile(cached, chunk->ref, {})) {
                chunk->source = Source::Cache;
                chunk->file = cached;
                chunk->available = true;
            } else {
                fs::remove(cached, ignored);
            }
        });
    }
    pool->waitIdle();
}

Status Installer::createStagingDirectories()
{
    std::error_code ec;
    fs::create_directories(stagingDirectory, ec);
    if (ec)
        return {CREATE_DIR_ERROR, "cannot create " + kvsys::pathToUtf8(stagingDirectory) + ": " + ec.message()};
    for (const auto& file : manifest.files) {
        fs::create_directories((stagingDirectory / kvsys::pathFromUtf8(file.path)).parent_path(), ec);
        if (ec)
            return {CREATE_DIR_ERROR, "cannot create the directories of " + file.path + ": " + ec.message()};
    }
    return {};
}

Status Installer::assemble(const std::vector<size_t>& files)
{
    for (auto& chunk : chunks) {
        if (!chunk->needed || chunk->available)
            continue;
        for (size_t file : chunk->waitingFiles)
            ++fileWaiting[file];
    }
    stage(STAGE_DOWNLOADING);
    return isFileUrl(updater.settings().feedUrl) ? assembleFromFeed(files) : downloadAndAssemble(files);
}

void Installer::submitFile(size_t index)
{
    pool->submit([this, index] { assembleFile(index); });
}

Status Installer::assembleFromFeed(const std::vector<size_t>& files)
{
    reporter.emplace(progressCallback, totalBytes);
    if (!reporter->update(fetchedBytes))
        stopping = true;
    for (size_t i = 0; i < files.size() && !stopping; ++i)
        submitFile(files[i]);
    return waitForAssembly(false);
}

Status Installer::downloadAndAssemble(const std::vector<size_t>& files)
{
    std::vector<size_t> missing;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i]->needed && !chunks[i]->available)
            missing.push_back(i);
    }
    std::vector<kvtransfer::Request> requests;
    for (size_t index : missing) {
        const auto& ref = chunks[index]->ref;
        requests.push_back({chunkUrl(ref), updater.layout().chunkCache / (ref.sha256 + ".zst.part"), ref.zsize});
    }
    totalBytes += kvtransfer::remainingBytes(requests);
    reporter.emplace(progressCallback, totalBytes);
    if (!reporter->update(fetchedBytes))
        stopping = true;
    for (size_t i = 0; i < files.size() && !stopping; ++i) {
        if (fileWaiting[files[i]] == 0)
            submitFile(files[i]);
    }
    if (!missing.empty() && !stopping) {
        if (auto status = downloadChunks(std::move(missing)); !status) {
            stopping = true;
            pool->waitIdle();
            if (failure.code == OK && !reporter->cancelled())
                fail(std::move(status));
        }
    }
    if (!stopping)
        stage(STAGE_UNPACKING);
    return waitForAssembly(true);
}

// A new transfer starts only while the chunks on disk that wait for their files, with those in flight, stay
// within about 4% of the version's size (or while the assembly has nothing to do): downloads that outrun the
// assembly would otherwise hold a second copy. A partial download resumed from an earlier run may hold wrong
// bytes: such a chunk is checked as it completes and, when it fails, fetched once more from its first byte. A
// chunk fetched whole is checked as it is used.
Status Installer::downloadChunks(std::vector<size_t> missing)
{
    std::error_code ec;
    fs::create_directories(updater.layout().chunkCache, ec);
    uint64_t versionSize = 0, largest = 0;
    for (const auto& file : manifest.files)
        versionSize += file.size;
    for (size_t index : missing)
        largest = std::max(largest, chunks[index]->ref.zsize);
    const uint64_t window = std::max(largest, versionSize / 25);
    kvtransfer::Downloader downloader(updater.settings().transfer,
                                      [this](const std::string& line) { updater.log().write(line); });
    const auto onBytes = [this](uint64_t bytes) {
        fetchedBytes += bytes;
        return !stopping && reporter->update(fetchedBytes);
    };
    for (bool resumedRound = true; !missing.empty(); resumedRound = false) {
        std::vector<kvtransfer::Request> requests;
        std::vector<char> resumed;
        std::vector<uint64_t> startedBefore{0};
        for (size_t index : missing) {
            const auto& ref = chunks[index]->ref;
            const fs::path partial = updater.layout().chunkCache / (ref.sha256 + ".zst.part");
            std::error_code sizeError;
            resumed.push_back(resumedRound && fs::file_size(partial, sizeError) > 0 && !sizeError);
            requests.push_back({chunkUrl(ref), partial, ref.zsize});
            startedBefore.push_back(startedBefore.back() + ref.zsize);
        }
        std::atomic<uint64_t> completed{0};
        const auto mayStart = [&](size_t request) {
            const uint64_t held = startedBefore[request] - completed + downloadedOnDisk;
            return held == 0 || held + requests[request].size <= window || pool->waitIdle(std::chrono::milliseconds(0));
        };
        std::vector<size_t> again;
        const auto onDone = [&](size_t request) -> kvtransfer::Outcome {
            const size_t index = missing[request];
            const auto finished = [&] { completed += requests[request].size; };
            if (resumed[request]) {
                const auto check = decodeChunkFile(requests[request].partialFile, chunks[index]->ref, {});
                if (!check && check.code != CREATE_DIR_ERROR) {
                    updater.log().write("A resumed download of chunk " + chunks[index]->ref.sha256.substr(0, 12)
                                        + " is damaged (" + check.message + "); fetching it again");
                    std::error_code ignored;
                    fs::remove(requests[request].partialFile, ignored);
                    again.push_back(index);
                    finished();
                    return {};
                }
            }
            auto outcome = chunkDownloaded(index, requests[request].partialFile);
            finished();
            return outcome;
        };
        const auto outcome = downloader.run(requests, onBytes, onDone, mayStart);
        if (!outcome)
            return {resultOf(outcome.code), "downloading failed: " + outcome.message};
        missing = std::move(again);
    }
    return {};
}

kvtransfer::Outcome Installer::chunkDownloaded(size_t index, const fs::path& partial)
{
    Chunk& chunk = *chunks[index];
    const fs::path final = updater.layout().chunkCache / (chunk.ref.sha256 + ".zst");
    std::error_code renameError;
    fs::rename(partial, final, renameError);
    if (renameError)
        return {kvtransfer::TransferCode::WriteFailed, "cannot keep a downloaded chunk: " + renameError.message()};
    chunk.source = Source::Cache;
    chunk.file = final;
    chunk.available = true;
    chunk.fetched = true;
    downloadedOnDisk += chunk.ref.zsize;
    for (size_t file : chunk.waitingFiles) {
        if (--fileWaiting[file] == 0)
            submitFile(file);
    }
    return {};
}

Status Installer::waitForAssembly(bool unpackingReported)
{
    while (!pool->waitIdle(std::chrono::milliseconds(100))) {
        if (!reporter->update(fetchedBytes))
            stopping = true;
        if (!unpackingReported && !stopping && fetchedBytes >= totalBytes) {
            stage(STAGE_UNPACKING);
            unpackingReported = true;
        }
    }
    if (reporter->cancelled())
        return {UNKNOWN_ERROR, "the installation of " + version + " was cancelled"};
    if (failure.code != OK)
        return failure;
    if (!unpackingReported)
        stage(STAGE_UNPACKING);
    if (!reporter->finish(fetchedBytes))
        return {UNKNOWN_ERROR, "the installation of " + version + " was cancelled"};
    return {};
}

void Installer::fail(Status status)
{
    std::lock_guard lock(failureMutex);
    if (failure.code == OK)
        failure = std::move(status);
    stopping = true;
}

void Installer::assembleFile(size_t index)
{
    if (stopping)
        return;
    if (auto status = writeFile(index); !status)
        fail(std::move(status));
    else if (!stopping)
        releaseChunksOf(index);
}

// A downloaded chunk's space comes back as soon as the last file that needs it is written; an interrupted run's
// written files serve the next one instead.
void Installer::releaseChunksOf(size_t index)
{
    std::vector<size_t> used = fileChunks[index];
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (size_t chunkIndexInFile : used) {
        Chunk& chunk = *chunks[chunkIndexInFile];
        if (--chunk.unwrittenFiles == 0 && chunk.source == Source::Cache) {
            std::error_code ignored;
            fs::remove(chunk.file, ignored);
            if (chunk.fetched)
                downloadedOnDisk -= chunk.ref.zsize;
        }
    }
}

Status Installer::writeFile(size_t index)
{
    const ManifestFile& entry = manifest.files[index];
    const fs::path target = stagingDirectory / kvsys::pathFromUtf8(entry.path);
    kvsys::UniqueFile out = kvsys::openFile(target, "wb");
    if (!out)
        return {CREATE_DIR_ERROR, "cannot create " + kvsys::pathToUtf8(target)};
    kvfeed::Sha256 hash;
    const ChunkSink sink = [&](const char* data, size_t size) {
        hash.update(data, size);
        return std::fwrite(data, 1, size, out.get()) == size;
    };
    kvsys::UniqueFile source;
    size_t sourceFile = SIZE_MAX;
    for (size_t chunkIndexInFile : fileChunks[index]) {
        if (stopping)
            return {};
        Chunk& chunk = *chunks[chunkIndexInFile];
        Status status;
        if (chunk.source == Source::Installed) {
            if (sourceFile != chunk.installedFile) {
                const auto& oldPath = installed->second.files[chunk.installedFile].path;
                source = kvsys::openFile(installedDirectory / kvsys::pathFromUtf8(oldPath), "rb");
                sourceFile = chunk.installedFile;
            }
            status = source ? copyChunkFromFile(source.get(), chunk.installedOffset, chunk.ref, sink)
                            : Status{BROKEN_OR_MISSING, "an installed file disappeared during the installation"};
        } else {
            if (chunk.source == Source::Feed && !chunk.counted.exchange(true))
                fetchedBytes += chunk.ref.zsize;
            status = decodeChunkFile(chunk.file, chunk.ref, sink);
            if (!status && chunk.source == Source::Cache && status.code != CREATE_DIR_ERROR) {
                std::error_code ec;
                fs::remove(chunk.file, ec);
            }
        }
        if (!status)
            return {status.code, entry.path + ": " + status.message};
    }
    if (!kvsys::startWriteback(out.get()) || std::fclose(out.release()) != 0)
        return {CREATE_DIR_ERROR, "cannot write " + kvsys::pathToUtf8(target) + " (disk full?)"};
    if (hash.finishHex() != entry.sha256)
        return {BROKEN_OR_MISSING, "the assembled file " + entry.path + " does not have its hash"};
    if (entry.executable) {
        std::error_code ec;
        using fs::perms;
        fs::permissions(target, perms::owner_exec | perms::group_exec | perms::others_exec, fs::perm_options::add, ec);
    }
    return {};
}

} // namespace kvupd
