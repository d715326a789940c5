#pragma once

#include <kvsys/status.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace kvsys {

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen with a path that may hold any character on every platform; null when it cannot be opened.
UniqueFile openFile(const std::filesystem::path& path, const char* mode);

// Flushes the stream and waits until the OS has the file's data on disk.
bool flushToDisk(std::FILE* file);

// Flushes the stream and, where the OS allows (Linux), starts writing its data to disk without waiting, so that a
// later syncFile finds little left to do.
bool startWriteback(std::FILE* file);

// Waits until a closed file's data is on disk.
bool syncFile(const std::filesystem::path& file);

// Waits until a directory's entries (a rename inside it) are on disk, where the platform can: NTFS keeps them
// with its own journal, so this is true on Windows.
bool syncDirectory(const std::filesystem::path& directory);

// The whole file, refused with TooLarge as soon as reading passes maxBytes (a file may grow while it is read),
// NotFound when it does not exist, IoError otherwise.
Result<std::string> readSmallFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

} // namespace kvsys
