#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace kvtransfer {

// UTF-8 text of a path, for messages.
std::string pathText(const std::filesystem::path& path);

// One partial download on disk, appended to as data arrives and kept between runs.
class PartialFile
{
public:
    explicit PartialFile(std::filesystem::path path);

    // Opens for appending; a file longer than maxLength is emptied first. False with error set on failure.
    bool open(uint64_t maxLength, std::string& error);
    bool discard(std::string& error);
    bool append(const char* data, size_t bytes);
    bool close(std::string& error);

    uint64_t length() const { return length_; }
    const std::filesystem::path& path() const { return path_; }

    static uint64_t lengthOnDisk(const std::filesystem::path& path);

private:
    std::filesystem::path path_;
    std::ofstream stream_;
    uint64_t length_ = 0;
};

} // namespace kvtransfer
