#include <kvsys/file.h>

#include <kvsys/utf8path.h>

#include <cerrno>
#include <system_error>

#include "windowsapi.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kvsys {

namespace fs = std::filesystem;

#if !defined(_WIN32)
namespace {

bool fsyncPath(const fs::path& path, int openFlags)
{
    const int fd = ::open(path.c_str(), openFlags);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace
#endif

UniqueFile openFile(const fs::path& path, const char* mode)
{
#if defined(_WIN32)
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return UniqueFile(_wfopen(path.c_str(), wideMode.c_str()));
#else
    return UniqueFile(std::fopen(path.c_str(), mode));
#endif
}

bool flushToDisk(std::FILE* file)
{
    if (std::fflush(file) != 0) {
        return false;
    }
#if defined(_WIN32)
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(fileno(file)) == 0;
#endif
}

bool startWriteback(std::FILE* file)
{
    if (std::fflush(file) != 0) {
        return false;
    }
#if defined(__linux__)
    sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

bool syncFile(const fs::path& file)
{
#if defined(_WIN32)
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED; // a read-only file keeps the OS's own timing
    }
    const bool flushed = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return flushed;
#else
    return fsyncPath(file, O_RDONLY | O_CLOEXEC);
#endif
}

bool syncDirectory([[maybe_unused]] const fs::path& directory)
{
#if defined(_WIN32)
    return true;
#else
    return fsyncPath(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

Result<std::string> readSmallFile(const fs::path& file, std::uintmax_t maxBytes)
{
    const UniqueFile in = openFile(file, "rb");
    if (!in) {
        const std::error_code reason(errno, std::generic_category());
        std::error_code ec;
        // A dangling link is not a missing file: a caller may take "missing" as leave to start afresh.
        const bool missing = reason == std::errc::no_such_file_or_directory
            && fs::symlink_status(file, ec).type() == fs::file_type::not_found;
        return Status{missing ? Errc::NotFound : Errc::IoError,
                      "cannot read " + pathToUtf8(file) + ": " + reason.message()};
    }
    std::string data;
    char buffer[65536];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, in.get())) {
        if (data.size() + got > maxBytes) {
            return Status{Errc::TooLarge, pathToUtf8(file) + " is larger than " + std::to_string(maxBytes) + " bytes"};
        }
        data.append(buffer, got);
    }
    if (std::ferror(in.get())) {
        return Status{Errc::IoError, "cannot read " + pathToUtf8(file)};
    }
    return data;
}

} // namespace kvsys
