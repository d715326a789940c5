#pragma once

#include "result.h"

#include <filesystem>
#include <memory>

namespace kvpublish {

// An operating-system lock on <feed>/.kvpublish.lock, held while a command changes the feed, so that two
// publishers never both raise the same serial. Released by the destructor, and by the system when the process
// dies.
class FeedLock
{
public:
    ~FeedLock();
    FeedLock(const FeedLock&) = delete;
    FeedLock& operator=(const FeedLock&) = delete;

    // Creates the feed directory when needed. Fails at once when another process holds the lock.
    static Result<std::unique_ptr<FeedLock>> acquire(const std::filesystem::path& feedDirectory);

private:
    FeedLock() = default;

#if defined(_WIN32)
    void* handle = nullptr;
#else
    int fd = -1;
#endif
};

} // namespace kvpublish
