#pragma once

#include "filehasher.h"

#include <kvsys/status.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <zstd.h>

namespace kvpublish {

struct ChunkRecord
{
    std::string sha256;
    std::uint64_t size = 0;
    std::uint64_t zsize = 0;
};

struct ChunkStatistics
{
    std::uint64_t chunks = 0; // as listed in manifests: written plus reused
    std::uint64_t written = 0; // new chunk files
    std::uint64_t writtenBytes = 0; // their compressed size
    std::uint64_t reused = 0; // already in the feed, or met before in this run
    std::uint64_t reusedBytes = 0; // their compressed size, not written again
};

// Hashes, compresses (one zstd frame per chunk) and writes chunks into a feed's chunks/ folder on worker threads.
// A chunk whose file is already there is never written again. submit() blocks while the queue is full, so memory
// stays bounded by the queue, whatever the size of the files.
class ChunkWriter
{
public:
    ChunkWriter(std::filesystem::path feed, unsigned threadCount);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // A ticket for the chunk's record, valid after finish(). False once a worker has failed.
    std::optional<std::size_t> submit(ChunkData data);

    // Waits for every chunk; the records in submission order, or the first failure.
    kvsys::Result<std::vector<ChunkRecord>> finish();

    ChunkStatistics statistics() const;

private:
    struct Job
    {
        std::size_t ticket;
        ChunkData data;
    };

    void work();
    kvsys::Status storeChunk(ZSTD_CCtx* context, const Job& job, std::vector<char>& buffer, ChunkRecord& record);
    kvsys::Status writeChunkFile(const std::string& sha256, const char* data, std::size_t size);

    const std::filesystem::path feedDirectory;
    const std::size_t queueLimit;
    mutable std::mutex mutex;
    std::condition_variable jobAvailable;
    std::condition_variable spaceAvailable;
    std::condition_variable jobDone;
    std::deque<Job> queue;
    std::size_t running = 0;
    bool stopping = false;
    kvsys::Status status; // ok until a worker fails, then its reason
    std::vector<ChunkRecord> records;
    // sha256 to zsize; no value while a worker is still writing that chunk.
    std::unordered_map<std::string, std::optional<std::uint64_t>> known;
    ChunkStatistics stats;
    std::mutex directoryMutex;
    std::vector<std::thread> workers;
};

} // namespace kvpublish
