#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvupd::fsutil {

std::string toUtf8(const std::filesystem::path& path);
std::filesystem::path fromUtf8(std::string_view text);
// With '/' separators on every platform.
std::string toGenericUtf8(const std::filesystem::path& path);

std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Flushes the stream and asks the OS to put the file's data on disk.
bool flushToDisk(std::FILE* file);

// Flushes the stream and, where the OS allows (Linux), starts writing its data to disk without waiting, so that a
// later syncPath finds little left to do.
bool startWriteback(std::FILE* file);

// Waits until a file's data, or a directory's entries where the platform can, are on disk.
bool syncPath(const std::filesystem::path& path, bool isDirectory);

// Writes a temporary file beside target, flushes it to disk and renames it over target.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view data, std::string& error);

// The whole file, or no value when it is missing, unreadable or longer than maxBytes.
std::optional<std::string> readFile(const std::filesystem::path& path, uint64_t maxBytes);

// Removes a file or a directory tree, first clearing read-only attributes and permissions.
bool removeTree(const std::filesystem::path& path, std::string& error);

// A short random hex text for unique names.
std::string randomId();

} // namespace kvupd::fsutil
