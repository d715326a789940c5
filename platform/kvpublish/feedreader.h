#pragma once

#include <kvsys/status.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "src/manifest.h"

namespace kvpublish {

// A published feed read as a player's library reads it: a directory on disk, or a file://, http:// or https:// URL
// fetched with the library's own transfer code.
class FeedReader
{
public:
    // Invalid for a URL of another scheme.
    static kvsys::Result<FeedReader> open(const std::string& location);

    // A file of the feed by its relative path; NotFound when it is not there, TooLarge over maxBytes.
    kvsys::Result<std::string> read(const std::string& relativePath, std::uint64_t maxBytes) const;

    // The chunk's file is there and exactly zsize bytes long; deep: it is one zstd frame of the chunk's size and
    // hash, judged by the library's own decoder.
    kvsys::Status checkChunk(const kvupd::ChunkRef& chunk, bool deep) const;

    const std::string& location() const { return given; }

private:
    FeedReader(std::string given, std::string baseUrl, std::filesystem::path directory);
    kvsys::Status checkLocalChunk(const std::filesystem::path& file, const kvupd::ChunkRef& chunk, bool deep) const;
    kvsys::Status checkRemoteChunk(const std::string& relativePath, const kvupd::ChunkRef& chunk, bool deep) const;

    std::string given;
    std::string baseUrl; // empty for a directory
    std::filesystem::path directory;
};

std::string chunkPath(const std::string& sha256);

} // namespace kvpublish
