#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "transfer.h"

namespace kvtransfer {

// One partial download on disk, appended to as data arrives and kept between runs.
class PartialFile
{
public:
    explicit PartialFile(std::filesystem::path path);

    // Opens for appending; a file longer than maxLength is emptied first. WriteFailed, and why, on failure.
    Outcome open(uint64_t maxLength);
    Outcome discard();
    bool append(const char* data, size_t bytes);
    Outcome close();

    uint64_t length() const { return currentLength; }
    const std::filesystem::path& path() const { return filePath; }

    static uint64_t lengthOnDisk(const std::filesystem::path& path);

private:
    std::filesystem::path filePath;
    std::ofstream stream;
    uint64_t currentLength = 0;
};

} // namespace kvtransfer
