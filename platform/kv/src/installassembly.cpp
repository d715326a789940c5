#include "installer.h"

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
    const bool localFeed = isFileUrl(updater.settings().feedUrl);
    // Over HTTP the download lanes want cores of their own to receive and write.
    pool.emplace(WorkerPool::defaultThreads(localFeed ? 0 : kvtransfer::maxDownloadLanes));
    probeInstalledChunks();
    probeCachedChunks();
    const fs::path feedDirectory = localFeed ? fileUrlToPath(updater.settings().feedUrl) : fs::path();
    for (auto& chunk : chunks) {
        if (chunk->available)
            continue;
        if (localFeed) {
            chunk->source = Source::Feed;
            chunk->file = feedDirectory / "chunks" / chunk->ref.sha256.substr(0, 2) / (chunk->ref.sha256 + ".zst");
            chunk->available = true;
            chunk->fetched = true;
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
            if (it != chunkIndex.end() && !claimed[it->second] && chunks[it->second]->ref.size == ref.size) {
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
        if (chunk->available)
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

Status Installer::assemble()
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
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        for (size_t index : fileChunks[i]) {
            Chunk& chunk = *chunks[index];
            if (!chunk.available && (chunk.waitingFiles.empty() || chunk.waitingFiles.back() != i)) {
                chunk.waitingFiles.push_back(i);
                ++fileWaiting[i];
            }
        }
    }
    stage(STAGE_DOWNLOADING);
    return isFileUrl(updater.settings().feedUrl) ? assembleFromFeed() : downloadAndAssemble();
}

void Installer::submitFile(size_t index)
{
    pool->submit([this, index] { assembleFile(index); });
}

Status Installer::assembleFromFeed()
{
    reporter.emplace(progressCallback, totalBytes);
    if (!reporter->update(0))
        stopping = true;
    for (size_t i = 0; i < manifest.files.size() && !stopping; ++i)
        submitFile(i);
    return waitForAssembly(false);
}

Status Installer::downloadAndAssemble()
{
    std::vector<kvtransfer::Request> requests;
    std::vector<size_t> requestChunk;
    std::error_code ec;
    fs::create_directories(updater.layout().chunkCache, ec);
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i]->available)
            continue;
        const fs::path partial = updater.layout().chunkCache / (chunks[i]->ref.sha256 + ".zst.part");
        requests.push_back({chunkUrl(chunks[i]->ref), partial, chunks[i]->ref.zsize});
        requestChunk.push_back(i);
    }
    totalBytes = kvtransfer::remainingBytes(requests);
    reporter.emplace(progressCallback, totalBytes);
    if (!reporter->update(0))
        stopping = true;
    for (size_t i = 0; i < manifest.files.size() && !stopping; ++i) {
        if (fileWaiting[i] == 0)
            submitFile(i);
    }
    if (!requests.empty() && !stopping) {
        kvtransfer::Downloader downloader(updater.settings().transfer,
                                          [this](const std::string& line) { updater.log().write(line); });
        const auto onBytes = [this](uint64_t bytes) {
            fetchedBytes += bytes;
            return !stopping && reporter->update(fetchedBytes);
        };
        const auto onDone = [&](size_t request) -> kvtransfer::Outcome {
            Chunk& chunk = *chunks[requestChunk[request]];
            const fs::path final = updater.layout().chunkCache / (chunk.ref.sha256 + ".zst");
            std::error_code renameError;
            fs::rename(requests[request].partialFile, final, renameError);
            if (renameError)
                return {kvtransfer::TransferCode::WriteFailed,
                        "cannot keep a downloaded chunk: " + renameError.message()};
            chunk.source = Source::Cache;
            chunk.file = final;
            chunk.available = true;
            chunk.fetched = true;
            for (size_t file : chunk.waitingFiles) {
                if (--fileWaiting[file] == 0)
                    submitFile(file);
            }
            return {};
        };
        const auto outcome = downloader.run(requests, onBytes, onDone);
        if (!outcome) {
            stopping = true;
            pool->waitIdle();
            if (failure.code == OK && !reporter->cancelled())
                fail({resultOf(outcome.code), "downloading failed: " + outcome.message});
        }
    }
    if (!stopping)
        stage(STAGE_UNPACKING);
    return waitForAssembly(true);
}

Status Installer::waitForAssembly(bool unpackingReported)
{
    // Short waits, so that a cancel is seen soon after the progress callback asks for it.
    while (!pool->waitIdle(std::chrono::milliseconds(20))) {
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
