#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace kvupd {

struct ChunkRef
{
    std::string sha256;
    uint64_t size = 0;
    uint64_t zsize = 0;
};

struct ManifestFile
{
    std::string path; // relative, '/'-separated, UTF-8
    uint64_t size = 0;
    std::string sha256;
    bool executable = false;
    std::vector<ChunkRef> chunks;
};

struct Manifest
{
    std::string version;
    std::map<std::string, std::string> executables;
    std::vector<ManifestFile> files;
};

// Every rule of the feed format, so that nothing of a bad manifest is ever acted on.
Result<Manifest> parseManifest(std::string_view bytes, const std::string& expectedVersion);

} // namespace kvupd
