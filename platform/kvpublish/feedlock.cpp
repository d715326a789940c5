/*
 * Takes the publisher's lock on a feed with a single attempt and no waiting; a busy lock gets a
 * message naming the feed.
 */
#include "feedlock.h"

#include <kvsys/utf8path.h>

#include <system_error>

namespace kvpublish {

namespace fs = std::filesystem;

kvsys::Result<FeedLock> lockFeed(const fs::path& feedDirectory)
{
    std::error_code ec;
    // The lock file lives inside this directory, which must therefore exist first; one already
    // there is no error.
    fs::create_directories(feedDirectory, ec);
    if (ec) {
        return {kvsys::Errc::IoError, "cannot create " + kvsys::pathToUtf8(feedDirectory) + ": " + ec.message()};
    }
    auto lock = std::make_unique<kvsys::FileLock>(feedDirectory / ".kvpublish.lock");
    const kvsys::Status locked = lock->tryLock();
    if (locked.code == kvsys::Errc::Busy) {
        return {kvsys::Errc::Busy,
                "another kvpublish is changing the feed " + kvsys::pathToUtf8(feedDirectory) + " right now"};
    }
    if (!locked) {
        return locked;
    }
    return FeedLock(std::move(lock));
}

} // namespace kvpublish
