#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "manifest.h"
#include "status.h"

namespace kvupd {

// Receives a chunk's bytes in order; false stops with a write failure. An empty sink discards them.
using ChunkSink = std::function<bool(const char* data, size_t size)>;

// Decompresses one .zst chunk file, streamed: reads no more than zsize bytes and passes on no more than size, and
// fails unless the frame is exactly zsize bytes, decompresses to exactly size bytes and has the chunk's hash.
Status decodeChunkFile(const std::filesystem::path& file, const ChunkRef& chunk, const ChunkSink& sink);

// A chunk taken from a file already on disk (the installed version's), checked against its hash.
Status copyChunkFromFile(std::FILE* source, uint64_t offset, const ChunkRef& chunk, const ChunkSink& sink);

bool seekFile(std::FILE* file, uint64_t offset);

} // namespace kvupd
