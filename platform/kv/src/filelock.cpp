#include "filelock.h"

#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kvupd {

FileLock::FileLock(std::filesystem::path file)
    : path(std::move(file))
{ }

FileLock::~FileLock()
{
    unlock();
}

#if defined(_WIN32)

bool FileLock::tryLock()
{
    if (handle)
        return true;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED overlapped{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        CloseHandle(h);
        return false;
    }
    handle = h;
    return true;
}

void FileLock::unlock()
{
    if (!handle)
        return;
    OVERLAPPED overlapped{};
    UnlockFileEx(static_cast<HANDLE>(handle), 0, 1, 0, &overlapped);
    CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

#else

bool FileLock::tryLock()
{
    if (fd >= 0)
        return true;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    fd = descriptor;
    return true;
}

void FileLock::unlock()
{
    if (fd < 0)
        return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

#endif

} // namespace kvupd
