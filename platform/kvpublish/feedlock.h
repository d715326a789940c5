#pragma once

#include <kvsys/filelock.h>
#include <kvsys/status.h>

#include <filesystem>
#include <memory>

namespace kvpublish {

// An operating-system lock on <feed>/.kvpublish.lock, held while a command changes the feed, so that two
// publishers never both raise the same serial. Released when the lock is destroyed, and by the system when the
// process dies.
using FeedLock = std::unique_ptr<kvsys::FileLock>;

// Creates the feed directory when needed. Fails at once when another process holds the lock.
kvsys::Result<FeedLock> lockFeed(const std::filesystem::path& feedDirectory);

} // namespace kvpublish
