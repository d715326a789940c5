#include <kvsys/atomicwrite.h>

#include <kvsys/file.h>
#include <kvsys/randomhex.h>
#include <kvsys/utf8path.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "windowsapi.h"

#if !defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kvsys {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
std::string systemError(const std::string& what, const fs::path& file)
{
    return what + " " + pathToUtf8(file) + " (error " + std::to_string(GetLastError()) + ")";
}
#else
std::string systemError(const std::string& what, const fs::path& file)
{
    return what + " " + pathToUtf8(file) + ": " + std::strerror(errno);
}
#endif

fs::path temporaryBeside(const fs::path& target)
{
    return target.parent_path() / (target.filename().native() + fs::path(".tmp-" + randomHex(16)).native());
}

#if defined(_WIN32)
// A reader without FILE_SHARE_DELETE, often a virus scanner looking at the new file, makes the replace fail for a
// moment: try again for up to about half a second.
bool replaceFile(const fs::path& from, const fs::path& to)
{
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        const bool transient
            = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        if (!transient || attempt == 50) {
            SetLastError(error);
            return false;
        }
        Sleep(10);
    }
}
#endif

} // namespace

TemporaryFile::TemporaryFile(fs::path finalPath, fs::path temporaryPath)
    : target(std::move(finalPath))
    , temporary(std::move(temporaryPath))
{ }

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : target(std::move(other.target))
    , temporary(std::move(other.temporary))
    , committed(other.committed)
#if defined(_WIN32)
    , handle(std::exchange(other.handle, nullptr))
#else
    , fd(std::exchange(other.fd, -1))
#endif
{
    other.committed = true; // the moved-from guard owns nothing
}

TemporaryFile::~TemporaryFile()
{
    close();
    if (!committed) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
}

#if defined(_WIN32)

Result<TemporaryFile> TemporaryFile::create(const fs::path& target, FileMode)
{
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    TemporaryFile file(target, temporaryBeside(target));
    HANDLE created
        = CreateFileW(file.temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        file.committed = true; // nothing was made, so nothing is removed
        return Status{Errc::IoError, systemError("cannot create", file.temporary)};
    }
    file.handle = created;
    return file;
}

Status TemporaryFile::write(std::string_view data)
{
    while (!data.empty()) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle), data.data(), part, &written, nullptr) || written == 0) {
            return {Errc::IoError, systemError("cannot write", temporary)};
        }
        data.remove_prefix(written);
    }
    return {};
}

Status TemporaryFile::finish()
{
    if (!handle) {
        return {};
    }
    const bool flushed = FlushFileBuffers(static_cast<HANDLE>(handle)) != 0;
    Status status = flushed ? Status{} : Status{Errc::IoError, systemError("cannot flush", temporary)};
    close();
    return status;
}

void TemporaryFile::close()
{
    if (handle) {
        CloseHandle(static_cast<HANDLE>(handle));
        handle = nullptr;
    }
}

Status TemporaryFile::commit()
{
    if (Status finished = finish(); !finished) {
        return finished;
    }
    if (!replaceFile(temporary, target)) {
        return {Errc::IoError, systemError("cannot rename a temporary file over", target)};
    }
    committed = true;
    return {};
}

#else

Result<TemporaryFile> TemporaryFile::create(const fs::path& target, FileMode mode)
{
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    TemporaryFile file(target, temporaryBeside(target));
    file.fd = ::open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                     mode == FileMode::OwnerOnly ? 0600 : 0644);
    if (file.fd < 0) {
        file.committed = true; // nothing was made, so nothing is removed
        return Status{Errc::IoError, systemError("cannot create", file.temporary)};
    }
    return file;
}

Status TemporaryFile::write(std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return {Errc::IoError, systemError("cannot write", temporary)};
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status TemporaryFile::finish()
{
    if (fd < 0) {
        return {};
    }
    Status status;
    if (::fsync(fd) != 0) {
        status = {Errc::IoError, systemError("cannot flush", temporary)};
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && status) {
        status = {Errc::IoError, systemError("cannot close", temporary)};
    }
    return status;
}

void TemporaryFile::close()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

Status TemporaryFile::commit()
{
    if (Status finished = finish(); !finished) {
        return finished;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return {Errc::IoError, systemError("cannot rename a temporary file over", target)};
    }
    committed = true;
    syncDirectory(target.parent_path());
    return {};
}

#endif

Status writeFileAtomically(const fs::path& target, std::string_view data, FileMode mode)
{
    Result<TemporaryFile> file = TemporaryFile::create(target, mode);
    if (!file) {
        return file.status();
    }
    if (Status written = file->write(data); !written) {
        return written;
    }
    return file->commit();
}

Status writeFilesAtomically(const std::vector<PendingFile>& files)
{
    std::vector<TemporaryFile> written;
    written.reserve(files.size());
    for (const auto& pending : files) {
        Result<TemporaryFile> file = TemporaryFile::create(pending.target);
        if (!file) {
            return file.status();
        }
        if (Status status = file->write(pending.data); !status) {
            return status;
        }
        if (Status status = file->finish(); !status) {
            return status;
        }
        written.push_back(std::move(*file));
    }
    for (auto& file : written) {
        if (Status status = file.commit(); !status) {
            return status;
        }
    }
    return {};
}

} // namespace kvsys
