#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvpublish {

// Writes a temporary file beside the target, flushes it to disk and renames it over the target, so a reader sees
// the old file or the new one, never a part. The temporary file is removed when anything fails.
enum class FileAccess { Everyone, OwnerOnly };
Error writeFileAtomically(const std::filesystem::path& target, std::string_view data,
                          FileAccess access = FileAccess::Everyone);

// Several files, each as above, with all the writing done before the first rename, so the renames follow one
// another closely, in the order given.
struct PendingFile
{
    std::filesystem::path target;
    std::string_view data;
};
Error writeFilesAtomically(const std::vector<PendingFile>& files);

// The whole file, refused when it is larger than maxBytes.
Result<std::string> readSmallFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

// A UTF-8 path as std::filesystem wants it on every platform, and back.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

// Flushes a directory's entries (a rename inside it) to disk where the platform allows it.
void syncDirectory(const std::filesystem::path& directory);

} // namespace kvpublish
