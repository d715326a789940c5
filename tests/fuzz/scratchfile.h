#pragma once

// The library reads kvupd.json and state.json from disk: the targets write each input to a file in a folder of
// their own, removed when the process ends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fuzzfiles {

class ScratchFolder
{
public:
    ScratchFolder()
        : path(std::filesystem::temp_directory_path() / ("korvane-fuzz-" + std::to_string(std::random_device()())))
    {
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path path;
};

// The folder, holding name with the given bytes.
inline const std::filesystem::path& folderWith(const char* name, const uint8_t* data, size_t size)
{
    static const ScratchFolder folder;
    std::ofstream(folder.path / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return folder.path;
}

} // namespace fuzzfiles
