#pragma once

#include <filesystem>

#include "status.h"

namespace kvupd::fsutil {

// Removes a file or a directory tree. Directories are made writable first; files keep their mode and attributes,
// which a file of the installation may share through a hard link with the installed version. Nothing there is
// success too.
Status removeTree(const std::filesystem::path& path);

} // namespace kvupd::fsutil
