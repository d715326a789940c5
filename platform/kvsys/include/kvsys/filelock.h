#pragma once

#include <kvsys/status.h>

#include <filesystem>

namespace kvsys {

// An exclusive OS lock on a file (flock / LockFileEx), taken without waiting and released by the destructor, or by
// the system when the process dies. The file is never opened through a link.
class FileLock
{
public:
    explicit FileLock(std::filesystem::path file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file's directory when needed. Busy when another holder has the lock.
    Status tryLock();
    void unlock();
    bool locked() const;

private:
    std::filesystem::path path;
#if defined(_WIN32)
    void* handle = nullptr;
#else
    int fd = -1;
#endif
};

} // namespace kvsys
