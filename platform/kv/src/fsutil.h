#pragma once

#include <filesystem>

#include "status.h"

namespace kvupd::fsutil {

// Removes a file or a directory tree, first clearing read-only attributes and permissions. Nothing there is
// success too.
Status removeTree(const std::filesystem::path& path);

} // namespace kvupd::fsutil
