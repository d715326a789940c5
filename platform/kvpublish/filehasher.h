#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvpublish {

using ChunkData = std::shared_ptr<const std::vector<std::uint8_t>>;

// Hashes a file's chunks, in the order given, on a thread of its own, so that the reading thread only reads
// and cuts. add() blocks while a few chunks wait.
class FileHasher
{
public:
    FileHasher();
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    void add(ChunkData chunk);

    // The SHA-256 of everything added since the last call, once it is all hashed.
    std::string finishHex();

private:
    void work();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ChunkData> pending;
    bool finishing = false;
    bool stopping = false;
    std::string result;
    std::thread worker;
};

} // namespace kvpublish
