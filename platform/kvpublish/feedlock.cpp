#include "feedlock.h"

#include "fileio.h"

#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kvpublish {

namespace fs = std::filesystem;

using Acquired = Result<std::unique_ptr<FeedLock>>;

FeedLock::~FeedLock()
{
#if defined(_WIN32)
    if (handle) {
        CloseHandle(handle);
    }
#else
    if (fd >= 0) {
        ::close(fd);
    }
#endif
}

Acquired FeedLock::acquire(const fs::path& feedDirectory)
{
    std::error_code ec;
    fs::create_directories(feedDirectory, ec);
    if (ec) {
        return Acquired::failure("cannot create " + pathToUtf8(feedDirectory) + ": " + ec.message());
    }
    const fs::path file = feedDirectory / ".kvpublish.lock";
    std::unique_ptr<FeedLock> lock(new FeedLock);
    const std::string busy = "another kvpublish is changing the feed " + pathToUtf8(feedDirectory) + " right now";
#if defined(_WIN32)
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Acquired::failure("cannot open " + pathToUtf8(file) + " (error " + std::to_string(GetLastError()) + ")");
    }
    lock->handle = handle;
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        return Acquired::failure(busy);
    }
#else
    lock->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock->fd < 0) {
        return Acquired::failure("cannot open " + pathToUtf8(file) + ": " + std::strerror(errno));
    }
    if (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
        return Acquired::failure(
            errno == EWOULDBLOCK ? busy : "cannot lock " + pathToUtf8(file) + ": " + std::strerror(errno));
    }
#endif
    return Acquired::success(std::move(lock));
}

} // namespace kvpublish
