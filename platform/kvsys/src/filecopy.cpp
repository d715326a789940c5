#include <kvsys/file.h>
#include <kvsys/filecopy.h>
#include <kvsys/utf8path.h>

#include <system_error>
#include <vector>

#include "windowsapi.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/ioctl.h>
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif
#endif
#endif

namespace kvsys {

namespace fs = std::filesystem;

namespace {

bool cloneFile([[maybe_unused]] const fs::path& source, [[maybe_unused]] const fs::path& target)
{
#if defined(__linux__) && defined(FICLONE)
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const bool cloned = ::ioctl(out, FICLONE, in) == 0;
    ::close(in);
    ::close(out);
    if (!cloned) {
        std::error_code ignored;
        fs::remove(target, ignored);
    }
    return cloned;
#else
    return false;
#endif
}

bool copyBytes(const fs::path& source, const fs::path& target)
{
    const UniqueFile in = openFile(source, "rb");
    UniqueFile out = in ? openFile(target, "wbx") : UniqueFile();
    if (!out) {
        return false;
    }
    std::vector<char> buffer(256 * 1024);
    bool ok = true;
    for (size_t got; ok && (got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0;) {
        ok = std::fwrite(buffer.data(), 1, got, out.get()) == got;
    }
    ok = ok && !std::ferror(in.get()) && startWriteback(out.get());
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) {
        std::error_code ignored;
        fs::remove(target, ignored);
    }
    return ok;
}

Status refused(const fs::path& target)
{
    std::error_code ignored;
    fs::remove(target, ignored);
    return {Errc::Invalid, pathToUtf8(target) + " does not hold the expected bytes"};
}

} // namespace

Result<FileCopyMethod> cloneLinkOrCopy(const fs::path& source, const fs::path& target, bool allowLink,
                                       const FileVerifier& verify)
{
    if (cloneFile(source, target)) {
        if (!verify(target)) {
            return refused(target);
        }
        return FileCopyMethod::Clone;
    }
    if (allowLink) {
        if (!verify(source)) {
            return Status{Errc::Invalid, pathToUtf8(source) + " does not hold the expected bytes"};
        }
        std::error_code ec;
        fs::create_hard_link(source, target, ec);
        if (!ec) {
            return FileCopyMethod::HardLink;
        }
    }
    if (!copyBytes(source, target)) {
        return Status{Errc::IoError, "cannot copy " + pathToUtf8(source) + " to " + pathToUtf8(target)};
    }
    if (!verify(target)) {
        return refused(target);
    }
    return FileCopyMethod::Copy;
}

uint64_t hardLinkCount(const fs::path& file)
{
    std::error_code ec;
    const uintmax_t count = fs::hard_link_count(file, ec);
    return ec ? 0 : static_cast<uint64_t>(count);
}

#if defined(_WIN32)

namespace {

// FILE_DISPOSITION_INFO_EX arrived with Windows 10 1809 and its SDK; older systems refuse it at run time.
bool deleteIgnoringReadOnly([[maybe_unused]] HANDLE handle)
{
#if defined(FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE)
    FILE_DISPOSITION_INFO_EX info{};
    info.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
        | FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    // The class is FileDispositionInfoEx (21), which some SDK headers name only for newer _WIN32_WINNT targets.
    const auto dispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    return SetFileInformationByHandle(handle, dispositionEx, &info, sizeof(info)) != 0;
#else
    return false;
#endif
}

// The older way: clear the attribute on the handle, mark the file for deletion, then give the attribute back, so
// that the other links (which share it) keep it.
bool deleteClearingReadOnly(HANDLE handle)
{
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic))) {
        return false;
    }
    const DWORD original = basic.FileAttributes;
    const bool readOnly = (original & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) {
        basic.FileAttributes = original & ~FILE_ATTRIBUTE_READONLY;
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic))) {
            return false;
        }
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool deleted
        = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) != 0;
    if (readOnly) {
        basic.FileAttributes = original;
        SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
    }
    return deleted;
}

} // namespace

bool removeFile(const fs::path& file, std::error_code& ec)
{
    ec.clear();
    HANDLE handle = CreateFileW(file.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        ec = std::error_code(static_cast<int>(error), std::system_category());
        return false;
    }
    const bool deleted = deleteIgnoringReadOnly(handle) || deleteClearingReadOnly(handle);
    if (!deleted) {
        ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
    CloseHandle(handle);
    return deleted;
}

#else

bool removeFile(const fs::path& file, std::error_code& ec)
{
    // Unlinking needs a writable directory, never a writable file.
    ec.clear();
    fs::remove(file, ec);
    return !ec;
}

#endif

} // namespace kvsys
