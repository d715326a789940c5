#include "installer.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <kvsys/file.h>
#include <kvsys/utf8path.h>

#include "chunkio.h"
#include "sha256.h"
#include "transfer.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace kvupd {

Status Installer::plan()
{
    fileChunks.resize(manifest.files.size());
    lastUseInFile.resize(manifest.files.size());
    assemblies.resize(manifest.files.size());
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
        std::unordered_set<size_t> later;
        lastUseInFile[i].assign(fileChunks[i].size(), 0);
        for (size_t p = fileChunks[i].size(); p-- > 0;) {
            lastUseInFile[i][p] = later.insert(fileChunks[i][p]).second;
        }
    }
    // Over HTTP the download lanes want cores of their own to receive and write.
    pool.emplace(WorkerPool::defaultThreads(isFileUrl(feedBase()) ? 0 : kvtransfer::maxDownloadLanes));
    return {};
}

// One pass over the files still to assemble: which chunks they need, where each comes from, then the assembly.
// A second pass (for linked files that changed) finds the chunks again, since the first may have used them up.
Status Installer::buildFiles(const std::vector<size_t>& files)
{
    selectChunks(files);
    probeChunksOnDisk();
    probeCachedChunks();
    if (auto status = sourceMissingChunks(); !status) {
        return status;
    }
    auto status = assemble(files);
    for (size_t i = 0; status && i < files.size(); ++i) {
        if (!assemblies[files[i]]->done) {
            status = {UNKNOWN_ERROR, manifest.files[files[i]].path + " was left unfinished"};
        }
    }
    return status;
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
        assemblies[file] = std::make_unique<FileAssembly>();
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
    const bool localFeed = isFileUrl(feedBase());
    const fs::path feedDirectory = localFeed ? fileUrlToPath(feedBase()) : fs::path();
    for (auto& chunk : chunks) {
        if (!chunk->needed || chunk->available) {
            continue;
        }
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

// Chunks that files on disk already hold, each checked against its hash: the installed version's files, and what
// interrupted runs left of the files of this version (written in order, so a cut-off file holds its first chunks).
void Installer::probeChunksOnDisk()
{
    std::vector<bool> claimed(chunks.size(), false);
    if (installed) {
        for (const auto& file : installed->second.files) {
            probeFileChunks(installedDirectory / kvsys::pathFromUtf8(file.path), file.chunks, claimed);
        }
    }
    for (const auto& leftover : leftovers) {
        for (const auto& file : manifest.files) {
            const fs::path candidate = leftover / kvsys::pathFromUtf8(file.path);
            std::error_code ec;
            if (fs::is_regular_file(fs::symlink_status(candidate, ec))) {
                probeFileChunks(candidate, file.chunks, claimed);
            }
        }
    }
    pool->waitIdle();
}

void Installer::probeFileChunks(const fs::path& file, const std::vector<ChunkRef>& refs, std::vector<bool>& claimed)
{
    std::vector<std::pair<size_t, uint64_t>> list; // chunk, offset
    uint64_t offset = 0;
    for (const auto& ref : refs) {
        const auto it = chunkIndex.find(ref.sha256);
        if (it != chunkIndex.end() && chunks[it->second]->needed && !claimed[it->second]
            && chunks[it->second]->ref.size == ref.size) {
            claimed[it->second] = true;
            list.emplace_back(it->second, offset);
        }
        offset += ref.size;
    }
    if (list.empty()) {
        return;
    }
    pool->submit([this, file, list = std::move(list)] {
        const kvsys::UniqueFile in = kvsys::openFile(file, "rb");
        for (const auto& [index, chunkOffset] : list) {
            Chunk& chunk = *chunks[index];
            if (in && copyChunkFromFile(in.get(), chunkOffset, chunk.ref, {})) {
                chunk.source = Source::Installed;
                chunk.file = file;
                chunk.installedOffset = chunkOffset;
                chunk.available = true;
            }
        }
    });
}

void Installer::probeCachedChunks()
{
    std::error_code ec;
    for (auto& owned : chunks) {
        Chunk* chunk = owned.get();
        if (!chunk->needed || chunk->available) {
            continue;
        }
        const fs::path cached = updater.layout().chunkCache / (chunk->ref.sha256 + ".zst");
        if (!fs::exists(cached, ec)) {
            continue;
        }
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
    if (ec) {
        return {CREATE_DIR_ERROR, "cannot create " + kvsys::pathToUtf8(stagingDirectory) + ": " + ec.message()};
    }
    for (const auto& file : manifest.files) {
        fs::create_directories((stagingDirectory / kvsys::pathFromUtf8(file.path)).parent_path(), ec);
        if (ec) {
            return {CREATE_DIR_ERROR, "cannot create the directories of " + file.path + ": " + ec.message()};
        }
    }
    return {};
}

Status Installer::assemble(const std::vector<size_t>& files)
{
    stage(STAGE_DOWNLOADING);
    return isFileUrl(feedBase()) ? assembleFromFeed(files) : downloadAndAssemble(files);
}

// Wakes a file's assembly, which writes what it can and returns; a wake-up while it runs makes it look again.
void Installer::submitFile(size_t index)
{
    if (assemblies[index]->wakeups.fetch_add(1) == 0) {
        pool->submit([this, index] { assembleFile(index); });
    }
}

Status Installer::assembleFromFeed(const std::vector<size_t>& files)
{
    reporter.emplace(progressCallback, totalBytes);
    if (!reporter->update(fetchedBytes)) {
        stopping = true;
    }
    for (size_t i = 0; i < files.size() && !stopping; ++i) {
        submitFile(files[i]);
    }
    return waitForAssembly(false);
}

Status Installer::waitForAssembly(bool unpackingReported)
{
    // Short waits, so that a cancel is seen soon after the progress callback asks for it.
    while (!pool->waitIdle(std::chrono::milliseconds(20))) {
        if (!reporter->update(fetchedBytes)) {
            stopping = true;
        }
        if (!unpackingReported && !stopping && fetchedBytes >= totalBytes) {
            stage(STAGE_UNPACKING);
            unpackingReported = true;
        }
    }
    if (reporter->cancelled()) {
        return {UNKNOWN_ERROR, "the installation of " + version + " was cancelled"};
    }
    if (failure.code != OK) {
        return failure;
    }
    if (!unpackingReported) {
        stage(STAGE_UNPACKING);
    }
    if (!reporter->finish(fetchedBytes)) {
        return {UNKNOWN_ERROR, "the installation of " + version + " was cancelled"};
    }
    return {};
}

void Installer::fail(Status status)
{
    std::lock_guard lock(failureMutex);
    if (failure.code == OK) {
        failure = std::move(status);
    }
    stopping = true;
}

void Installer::assembleFile(size_t index)
{
    FileAssembly& file = *assemblies[index];
    for (size_t seen = file.wakeups.load();;) {
        if (!stopping && !file.done) {
            if (auto status = writeAvailableChunks(index); !status) {
                fail({status.code, manifest.files[index].path + ": " + status.message});
            }
        }
        if (file.wakeups.compare_exchange_strong(seen, 0)) {
            return;
        }
    }
}

Status Installer::writeAvailableChunks(size_t index)
{
    FileAssembly& file = *assemblies[index];
    const auto& positions = fileChunks[index];
    if (file.next < positions.size() && !chunks[positions[file.next]]->available) {
        return {};
    }
    // Closed while it waits for a chunk, so that many waiting files hold no descriptors.
    const fs::path target = stagingDirectory / kvsys::pathFromUtf8(manifest.files[index].path);
    file.out = kvsys::openFile(target, file.opened ? "ab" : "wb");
    if (!file.out) {
        return {CREATE_DIR_ERROR, "cannot create " + kvsys::pathToUtf8(target)};
    }
    file.opened = true;
    for (; file.next < positions.size() && !stopping; ++file.next) {
        Chunk& chunk = *chunks[positions[file.next]];
        if (!chunk.available) {
            file.source.reset();
            if (std::fclose(file.out.release()) != 0) {
                return {CREATE_DIR_ERROR, "cannot write " + kvsys::pathToUtf8(target) + " (disk full?)"};
            }
            return {};
        }
        if (auto status = writeChunk(file, chunk); !status) {
            return status;
        }
        if (lastUseInFile[index][file.next]) {
            releaseChunk(chunk);
        }
    }
    return file.next == positions.size() ? finishFile(index) : Status{};
}

Status Installer::writeChunk(FileAssembly& file, Chunk& chunk)
{
    const ChunkSink sink = [&](const char* data, size_t size) {
        file.hash.update(data, size);
        return std::fwrite(data, 1, size, file.out.get()) == size;
    };
    if (chunk.source == Source::Installed) {
        if (file.sourcePath != chunk.file) {
            file.source = kvsys::openFile(chunk.file, "rb");
            file.sourcePath = chunk.file;
        }
        return file.source ? copyChunkFromFile(file.source.get(), chunk.installedOffset, chunk.ref, sink)
                           : Status{BROKEN_OR_MISSING, "a file on disk disappeared during the installation"};
    }
    if (chunk.source == Source::Feed && !chunk.counted.exchange(true)) {
        fetchedBytes += chunk.ref.zsize;
    }
    auto status = decodeChunkFile(chunk.file, chunk.ref, sink);
    if (!status && chunk.source == Source::Cache && status.code != CREATE_DIR_ERROR) {
        std::error_code ec;
        fs::remove(chunk.file, ec);
    }
    return status;
}

Status Installer::finishFile(size_t index)
{
    FileAssembly& file = *assemblies[index];
    const ManifestFile& entry = manifest.files[index];
    const fs::path target = stagingDirectory / kvsys::pathFromUtf8(entry.path);
    file.done = true;
    file.source.reset();
    if (!kvsys::startWriteback(file.out.get()) || std::fclose(file.out.release()) != 0) {
        return {CREATE_DIR_ERROR, "cannot write " + kvsys::pathToUtf8(target) + " (disk full?)"};
    }
    if (file.hash.finishHex() != entry.sha256) {
        return {BROKEN_OR_MISSING, "the assembled file does not have its hash"};
    }
    if (entry.executable) {
        std::error_code ec;
        using fs::perms;
        fs::permissions(target, perms::owner_exec | perms::group_exec | perms::others_exec, fs::perm_options::add, ec);
    }
    return {};
}

// A downloaded chunk's space comes back as soon as the last file that needs it has written it; what an
// interrupted run wrote serves the next one instead.
void Installer::releaseChunk(Chunk& chunk)
{
    if (--chunk.unwrittenFiles == 0 && chunk.source == Source::Cache) {
        std::error_code ignored;
        fs::remove(chunk.file, ignored);
        if (chunk.fetched) {
            downloadedOnDisk -= chunk.ref.zsize;
        }
    }
}

} // namespace kvupd
