#pragma once

#include "chunkwriter.h"
#include "sourcetree.h"

#include <kvsys/status.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvpublish {

struct ManifestPlan
{
    std::string version;
    std::map<std::string, std::string> executables; // definition name to a listed path
};

// Told after each chunk handed to the compressing threads and after each file; may be empty.
using ChunkingProgress = std::function<void(std::size_t filesDone, std::uint64_t bytesRead)>;

// Chunks and stores every file's content in the feed, then describes the version as a manifest.
kvsys::Result<nlohmann::ordered_json> buildManifest(const std::filesystem::path& feedDirectory,
                                                    const std::vector<SourceFile>& files, const ManifestPlan& plan,
                                                    ChunkStatistics& statistics, const ChunkingProgress& progress = {});

} // namespace kvpublish
