#include <kvsys/filelock.h>

#include <kvsys/utf8path.h>

#include <system_error>

#include "windowsapi.h"

#if !defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kvsys {

FileLock::FileLock(std::filesystem::path file)
    : path(std::move(file))
{ }

FileLock::~FileLock()
{
    unlock();
}

#if defined(_WIN32)

Status FileLock::tryLock()
{
    if (handle) {
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return {Errc::IoError, "cannot open " + pathToUtf8(path) + " (error " + std::to_string(GetLastError()) + ")"};
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag)
        && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag)) {
        CloseHandle(opened);
        return {Errc::Invalid, "refusing the lock file " + pathToUtf8(path) + ": it is a link"};
    }
    OVERLAPPED whole{};
    if (!LockFileEx(opened, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = GetLastError();
        CloseHandle(opened);
        if (error == ERROR_LOCK_VIOLATION) {
            return {Errc::Busy, pathToUtf8(path) + " is locked by another process"};
        }
        return {Errc::IoError, "cannot lock " + pathToUtf8(path) + " (error " + std::to_string(error) + ")"};
    }
    handle = opened;
    return {};
}

void FileLock::unlock()
{
    if (!handle) {
        return;
    }
    OVERLAPPED whole{};
    UnlockFileEx(static_cast<HANDLE>(handle), 0, 1, 0, &whole);
    CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

bool FileLock::locked() const
{
    return handle != nullptr;
}

#else

Status FileLock::tryLock()
{
    if (fd >= 0) {
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (opened < 0) {
        if (errno == ELOOP) {
            return {Errc::Invalid, "refusing the lock file " + pathToUtf8(path) + ": it is a link"};
        }
        return {Errc::IoError, "cannot open " + pathToUtf8(path) + ": " + std::strerror(errno)};
    }
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(opened);
        if (error == EWOULDBLOCK) {
            return {Errc::Busy, pathToUtf8(path) + " is locked by another process"};
        }
        return {Errc::IoError, "cannot lock " + pathToUtf8(path) + ": " + std::strerror(error)};
    }
    fd = opened;
    return {};
}

void FileLock::unlock()
{
    if (fd < 0) {
        return;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

bool FileLock::locked() const
{
    return fd >= 0;
}

#endif

} // namespace kvsys
