#pragma once

#include <filesystem>
#include <vector>

#include "status.h"

namespace kvupd {

struct Layout;

// The way to the lock file, which taking the lock creates.
std::vector<std::filesystem::path> lockPaths(const Layout& paths);

// Every directory and file below the root that the library owns: its fixed names and the entries of versions/,
// kvupd/manifests/ and the chunk cache. The root itself may be a link or lie under one.
std::vector<std::filesystem::path> ownPaths(const Layout& paths);

// CREATE_DIR_ERROR naming the first of paths that is a link or a junction, where the library would otherwise
// delete, write or create something through it.
Status refuseLinks(const std::vector<std::filesystem::path>& paths);

} // namespace kvupd
