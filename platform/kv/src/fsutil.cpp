#include "fsutil.h"

#include <random>
#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kvupd::fsutil {

std::string toUtf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string toGenericUtf8(const fs::path& path)
{
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

fs::path fromUtf8(std::string_view text)
{
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::FILE* openFile(const fs::path& path, const char* mode)
{
#if defined(_WIN32)
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool flushToDisk(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
#if defined(_WIN32)
    return _commit(_fileno(file)) == 0;
#else
    return ::fsync(fileno(file)) == 0;
#endif
}

bool startWriteback(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
#if defined(__linux__)
    sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return true;
}

bool syncPath(const fs::path& path, bool isDirectory)
{
#if defined(_WIN32)
    if (isDirectory)
        return true; // directory entries are made durable by NTFS's own journal
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED; // a read-only file carried over keeps the OS's own timing
    const bool ok = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return ok;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | (isDirectory ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

namespace {

void syncDirectory([[maybe_unused]] const fs::path& directory)
{
#if !defined(_WIN32)
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

} // namespace

bool writeFileAtomically(const fs::path& target, std::string_view data, std::string& error)
{
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    const fs::path temporary = target.parent_path() / (target.filename().string() + ".tmp-" + randomId());
    std::FILE* file = openFile(temporary, "wb");
    if (!file) {
        error = "cannot create " + toUtf8(temporary);
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size() && flushToDisk(file);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        fs::remove(temporary, ec);
        error = "cannot write " + toUtf8(temporary);
        return false;
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        error = "cannot rename a temporary file over " + toUtf8(target);
        return false;
    }
    syncDirectory(target.parent_path());
    return true;
}

std::optional<std::string> readFile(const fs::path& path, uint64_t maxBytes)
{
    std::FILE* file = openFile(path, "rb");
    if (!file)
        return std::nullopt;
    std::string data;
    char buffer[65536];
    bool ok = true;
    while (true) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file);
        if (got == 0)
            break;
        if (data.size() + got > maxBytes) {
            ok = false;
            break;
        }
        data.append(buffer, got);
    }
    if (std::ferror(file))
        ok = false;
    std::fclose(file);
    if (!ok)
        return std::nullopt;
    return data;
}

bool removeTree(const fs::path& path, std::string& error)
{
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return true;
    const auto writable = fs::perms::owner_read | fs::perms::owner_write;
    if (fs::is_directory(status)) {
        fs::permissions(path, writable | fs::perms::owner_exec, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code ignored;
            const bool isDirectory = it->is_directory(ignored) && !it->is_symlink(ignored);
            if (!it->is_symlink(ignored))
                fs::permissions(it->path(), isDirectory ? writable | fs::perms::owner_exec : writable,
                                fs::perm_options::add, ignored);
        }
    } else if (!fs::is_symlink(status)) {
        fs::permissions(path, writable, fs::perm_options::add, ec);
    }
    ec.clear();
    fs::remove_all(path, ec);
    if (ec) {
        error = "cannot remove " + toUtf8(path) + ": " + ec.message();
        return false;
    }
    return true;
}

std::string randomId()
{
    static thread_local std::mt19937_64 generator(std::random_device{}());
    static const char digits[] = "0123456789abcdef";
    std::string id;
    uint64_t value = generator();
    for (int i = 0; i < 12; ++i, value >>= 4)
        id.push_back(digits[value & 0xf]);
    return id;
}

} // namespace kvupd::fsutil
