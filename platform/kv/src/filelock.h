#pragma once

#include <filesystem>

namespace kvupd {

// An exclusive OS lock on a file (flock / LockFileEx), taken without waiting, released on destruction.
class FileLock
{
public:
    explicit FileLock(std::filesystem::path file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool tryLock();
    void unlock();

private:
    std::filesystem::path path;
#if defined(_WIN32)
    void* handle = nullptr;
#else
    int fd = -1;
#endif
};

} // namespace kvupd
