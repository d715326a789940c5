#pragma once

#include <kvsys/status.h>

#include <cstdint>
#include <filesystem>
#include <functional>

namespace kvsys {

enum class FileCopyMethod { Clone, HardLink, Copy };

// Checks that a file holds the expected bytes; false refuses it.
using FileVerifier = std::function<bool(const std::filesystem::path& file)>;

// Gives target (which must not exist) the bytes of source, using as little new space as the file system allows:
// a copy-on-write clone where it has one, else a hard link when allowLink, else a copy. verify sees the clone or
// the copy once it is made, or the source before it is linked (a link shares whatever happens to the source
// later); when it refuses, target is removed and the result is Invalid.
Result<FileCopyMethod> cloneLinkOrCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                                       bool allowLink, const FileVerifier& verify);

// How many directory entries name this file; 0 when that cannot be told.
uint64_t hardLinkCount(const std::filesystem::path& file);

// Deletes one file (or link) without changing the mode or attributes that its other hard links share: on Windows
// a read-only file is deleted without clearing its read-only attribute first.
bool removeFile(const std::filesystem::path& file, std::error_code& ec);

} // namespace kvsys
