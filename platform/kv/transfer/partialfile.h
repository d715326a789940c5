#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace kvtransfer {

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

    uint64_t length() const { return currentLength; }
    const std::filesystem::path& path() const { return filePath; }

    static uint64_t lengthOnDisk(const std::filesystem::path& path);

private:
    std::filesystem::path filePath;
    std::ofstream stream;
    uint64_t currentLength = 0;
};

} // namespace kvtransfer
