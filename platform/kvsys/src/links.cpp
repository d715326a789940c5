#include <kvsys/links.h>

#include <system_error>

#include "windowsapi.h"

namespace kvsys {

#if defined(_WIN32)

namespace {

// The reparse tag through a handle on the entry itself, for when the directory cannot be searched.
bool handleSaysNameSurrogate(const std::filesystem::path& path)
{
    const HANDLE opened
        = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        return true; // a reparse point of a kind that cannot be told is taken for a link
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = GetFileInformationByHandleEx(opened, FileAttributeTagInfo, &tag, sizeof tag) != FALSE;
    CloseHandle(opened);
    return !known || ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag));
}

} // namespace

bool isLink(const std::filesystem::path& path)
{
    // Neither call follows a link in the last component.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return handleSaysNameSurrogate(path);
    }
    FindClose(search);
    // For a reparse point, dwReserved0 holds its tag.
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(found.dwReserved0);
}

#else

bool isLink(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

#endif

} // namespace kvsys
