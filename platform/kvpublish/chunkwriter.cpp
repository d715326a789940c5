#include "chunkwriter.h"

#include "sha256.h"

#include <kvsys/atomicwrite.h>
#include <kvsys/utf8path.h>

#include <algorithm>
#include <system_error>

namespace kvpublish {

namespace fs = std::filesystem;
using kvsys::Errc;
using kvsys::Status;

namespace {

constexpr int compressionLevel = 3;

} // namespace

ChunkWriter::ChunkWriter(fs::path feed, unsigned threadCount)
    : feedDirectory(std::move(feed))
    , queueLimit(2 * std::max(1u, threadCount))
{
    for (unsigned i = 0; i < std::max(1u, threadCount); ++i) {
        workers.emplace_back([this] { work(); });
    }
}

ChunkWriter::~ChunkWriter()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    jobAvailable.notify_all();
    for (auto& worker : workers) {
        worker.join();
    }
}

std::optional<std::size_t> ChunkWriter::submit(ChunkData data)
{
    std::unique_lock lock(mutex);
    spaceAvailable.wait(lock, [this] { return queue.size() < queueLimit || !status; });
    if (!status) {
        return std::nullopt;
    }
    const std::size_t ticket = records.size();
    records.emplace_back();
    records.back().size = data->size();
    ++stats.chunks;
    queue.push_back(Job{ticket, std::move(data)});
    lock.unlock();
    jobAvailable.notify_one();
    return ticket;
}

kvsys::Result<std::vector<ChunkRecord>> ChunkWriter::finish()
{
    std::unique_lock lock(mutex);
    jobDone.wait(lock, [this] { return (queue.empty() && running == 0) || (!status && running == 0); });
    if (!status) {
        return status;
    }
    // A chunk met twice in this run was stored once; its later copies take the size from the first.
    for (auto& record : records) {
        if (record.zsize == 0) {
            const auto it = known.find(record.sha256);
            if (it == known.end() || !it->second) {
                return {Errc::Invalid, "internal error: chunk " + record.sha256 + " was not stored"};
            }
            record.zsize = *it->second;
            ++stats.reused;
            stats.reusedBytes += record.zsize;
        }
    }
    std::vector<ChunkRecord> result;
    result.swap(records);
    return result;
}

ChunkStatistics ChunkWriter::statistics() const
{
    std::lock_guard lock(mutex);
    return stats;
}

void ChunkWriter::work()
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::vector<char> buffer;
    for (;;) {
        std::unique_lock lock(mutex);
        jobAvailable.wait(lock, [this] { return !queue.empty() || stopping; });
        if (queue.empty()) {
            break;
        }
        Job job = std::move(queue.front());
        queue.pop_front();
        ++running;
        const bool skip = !status || context == nullptr;
        lock.unlock();
        spaceAvailable.notify_one();

        ChunkRecord record;
        record.size = job.data->size();
        Status stored;
        if (context == nullptr) {
            stored = {Errc::IoError, "out of memory for a zstd compression context"};
        } else if (!skip) {
            stored = storeChunk(context, job, buffer, record);
        }

        lock.lock();
        --running;
        if (!stored && status) {
            status = stored;
        }
        if (stored && !skip) {
            records[job.ticket] = record;
        }
        lock.unlock();
        if (!stored) {
            spaceAvailable.notify_all();
        }
        jobDone.notify_all();
    }
    ZSTD_freeCCtx(context);
}

Status ChunkWriter::storeChunk(ZSTD_CCtx* context, const Job& job, std::vector<char>& buffer, ChunkRecord& record)
{
    record.sha256
        = kvfeed::sha256Hex(std::string_view(reinterpret_cast<const char*>(job.data->data()), job.data->size()));
    {
        std::lock_guard lock(mutex);
        const auto [it, inserted] = known.try_emplace(record.sha256);
        if (!inserted) {
            return {}; // zsize filled in by finish()
        }
    }
    const fs::path target = feedDirectory / "chunks" / record.sha256.substr(0, 2) / (record.sha256 + ".zst");
    std::error_code ec;
    std::uint64_t zsize = 0;
    if (fs::is_regular_file(target, ec)) {
        zsize = fs::file_size(target, ec);
        if (ec) {
            return {Errc::IoError, "cannot read the size of " + kvsys::pathToUtf8(target) + ": " + ec.message()};
        }
        std::lock_guard lock(mutex);
        ++stats.reused;
        stats.reusedBytes += zsize;
    } else {
        buffer.resize(ZSTD_compressBound(job.data->size()));
        ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
        ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, compressionLevel);
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 1);
        const std::size_t compressed
            = ZSTD_compress2(context, buffer.data(), buffer.size(), job.data->data(), job.data->size());
        if (ZSTD_isError(compressed)) {
            return {Errc::IoError, std::string("zstd compression failed: ") + ZSTD_getErrorName(compressed)};
        }
        if (Status written = writeChunkFile(record.sha256, buffer.data(), compressed); !written) {
            return written;
        }
        zsize = compressed;
        std::lock_guard lock(mutex);
        ++stats.written;
        stats.writtenBytes += compressed;
    }
    record.zsize = zsize;
    std::lock_guard lock(mutex);
    known[record.sha256] = zsize;
    return {};
}

Status ChunkWriter::writeChunkFile(const std::string& sha256, const char* data, std::size_t size)
{
    const fs::path directory = feedDirectory / "chunks" / sha256.substr(0, 2);
    {
        std::lock_guard lock(directoryMutex);
        std::error_code ec;
        fs::create_directories(directory, ec);
        if (ec) {
            return {Errc::IoError, "cannot create " + kvsys::pathToUtf8(directory) + ": " + ec.message()};
        }
    }
    return kvsys::writeFileAtomically(directory / (sha256 + ".zst"), std::string_view(data, size));
}

} // namespace kvpublish
