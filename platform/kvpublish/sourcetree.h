#pragma once

#include <kvsys/status.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvpublish {

struct SourceFile
{
    std::string path; // relative, '/'-separated UTF-8, as the manifest lists it
    std::filesystem::path location;
    bool executable = false;
};

// Every regular file under root, sorted by path. Refuses links, special files, paths that break the feed's path
// rules, and a root that holds the feed directory itself.
kvsys::Result<std::vector<SourceFile>> collectSourceFiles(const std::filesystem::path& root,
                                                          const std::filesystem::path& feedDirectory);

} // namespace kvpublish
