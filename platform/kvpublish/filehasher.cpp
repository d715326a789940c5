#include "filehasher.h"

#include "sha256.h"

namespace kvpublish {

namespace {

constexpr std::size_t pendingLimit = 4;

} // namespace

FileHasher::FileHasher()
    : worker([this] { work(); })
{ }

FileHasher::~FileHasher()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    worker.join();
}

void FileHasher::add(ChunkData chunk)
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return pending.size() < pendingLimit; });
    pending.push_back(std::move(chunk));
    lock.unlock();
    changed.notify_all();
}

std::string FileHasher::finishHex()
{
    std::unique_lock lock(mutex);
    finishing = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !finishing; });
    return std::move(result);
}

void FileHasher::work()
{
    kvfeed::Sha256 hash;
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return !pending.empty() || finishing || stopping; });
        if (!pending.empty()) {
            ChunkData chunk = std::move(pending.front());
            pending.pop_front();
            lock.unlock();
            changed.notify_all();
            hash.update(chunk->data(), chunk->size());
            chunk.reset();
            lock.lock();
            continue;
        }
        if (finishing) {
            result = hash.finishHex();
            finishing = false;
            changed.notify_all();
            continue;
        }
        return; // stopping with nothing left
    }
}

} // namespace kvpublish
