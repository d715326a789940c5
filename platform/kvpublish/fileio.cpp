#include "fileio.h"

#include <algorithm>
#include <fstream>
#include <random>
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
#include <unistd.h>
#endif

namespace kvpublish {

namespace fs = std::filesystem;

namespace {

std::string randomSuffix()
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t value = generator();
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += digits[value & 0x0f];
        value >>= 4;
    }
    return text;
}

#if defined(_WIN32)

Error writeAndFlush(const fs::path& file, std::string_view data, FileAccess)
{
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return "cannot create " + pathToUtf8(file) + " (error " + std::to_string(GetLastError()) + ")";
    }
    Error error;
    while (!data.empty() && !error) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, data.data(), part, &written, nullptr) || written == 0) {
            error = "cannot write " + pathToUtf8(file) + " (error " + std::to_string(GetLastError()) + ")";
        }
        data.remove_prefix(written);
    }
    if (!error && !FlushFileBuffers(handle)) {
        error = "cannot flush " + pathToUtf8(file) + " (error " + std::to_string(GetLastError()) + ")";
    }
    CloseHandle(handle);
    return error;
}

Error replaceFile(const fs::path& from, const fs::path& to)
{
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return "cannot rename into " + pathToUtf8(to) + " (error " + std::to_string(GetLastError()) + ")";
    }
    return std::nullopt;
}

#else

std::string systemError(const std::string& what, const fs::path& file)
{
    return what + " " + pathToUtf8(file) + ": " + std::strerror(errno);
}

Error writeAndFlush(const fs::path& file, std::string_view data, FileAccess access)
{
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return systemError("cannot create", file);
    }
    Error error;
    while (!data.empty() && !error) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = systemError("cannot write", file);
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!error && ::fsync(fd) != 0) {
        error = systemError("cannot flush", file);
    }
    if (::close(fd) != 0 && !error) {
        error = systemError("cannot close", file);
    }
    return error;
}

Error replaceFile(const fs::path& from, const fs::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return systemError("cannot rename into", to);
    }
    return std::nullopt;
}

#endif

fs::path temporaryBeside(const fs::path& target)
{
    return target.parent_path()
        / (target.filename().native() + fs::path(".tmp-").native() + fs::path(randomSuffix()).native());
}

} // namespace

Error writeFileAtomically(const fs::path& target, std::string_view data, FileAccess access)
{
    const fs::path temporary = temporaryBeside(target);
    Error error = writeAndFlush(temporary, data, access);
    if (!error) {
        error = replaceFile(temporary, target);
    }
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return error;
}

Error writeFilesAtomically(const std::vector<PendingFile>& files)
{
    std::vector<fs::path> temporaries;
    Error error;
    for (const auto& file : files) {
        temporaries.push_back(temporaryBeside(file.target));
        error = writeAndFlush(temporaries.back(), file.data, FileAccess::Everyone);
        if (error) {
            break;
        }
    }
    for (std::size_t i = 0; i < files.size() && !error; ++i) {
        error = replaceFile(temporaries[i], files[i].target);
    }
    if (error) {
        for (const auto& temporary : temporaries) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
        }
    }
    return error;
}

Result<std::string> readSmallFile(const fs::path& file, std::uintmax_t maxBytes)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        return Result<std::string>::failure("cannot read " + pathToUtf8(file) + ": " + ec.message());
    }
    if (size > maxBytes) {
        return Result<std::string>::failure(pathToUtf8(file) + " is larger than " + std::to_string(maxBytes)
                                            + " bytes");
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        return Result<std::string>::failure("cannot read " + pathToUtf8(file));
    }
    return Result<std::string>::success(std::move(text));
}

fs::path pathFromUtf8(std::string_view text)
{
    const std::u8string utf8(reinterpret_cast<const char8_t*>(text.data()), text.size());
    return fs::path(utf8);
}

std::string pathToUtf8(const fs::path& path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(utf8.data()), utf8.size());
}

void syncDirectory([[maybe_unused]] const fs::path& directory)
{
#if !defined(_WIN32)
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

} // namespace kvpublish
