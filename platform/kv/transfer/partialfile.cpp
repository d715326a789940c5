#include "partialfile.h"

#include <system_error>

namespace kvtransfer {

std::string pathText(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

PartialFile::PartialFile(std::filesystem::path path)
    : path_(std::move(path))
{ }

uint64_t PartialFile::lengthOnDisk(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

bool PartialFile::open(uint64_t maxLength, std::string& error)
{
    std::error_code ec;
    if (path_.has_parent_path()) {
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec) {
            error = "Cannot create " + pathText(path_.parent_path()) + ": " + ec.message();
            return false;
        }
    }
    length_ = lengthOnDisk(path_);
    auto mode = std::ios::binary | std::ios::out | std::ios::app;
    if (length_ > maxLength) {
        mode = std::ios::binary | std::ios::out | std::ios::trunc;
        length_ = 0;
    }
    stream_.open(path_, mode);
    if (!stream_) {
        error = "Cannot open " + pathText(path_) + " for writing";
        return false;
    }
    return true;
}

bool PartialFile::discard(std::string& error)
{
    stream_.close();
    stream_.clear();
    stream_.open(path_, std::ios::binary | std::ios::out | std::ios::trunc);
    length_ = 0;
    if (!stream_) {
        error = "Cannot empty " + pathText(path_);
        return false;
    }
    return true;
}

bool PartialFile::append(const char* data, size_t bytes)
{
    stream_.write(data, static_cast<std::streamsize>(bytes));
    if (!stream_) {
        return false;
    }
    length_ += bytes;
    return true;
}

bool PartialFile::close(std::string& error)
{
    if (!stream_.is_open()) {
        return true;
    }
    stream_.flush();
    const bool ok = static_cast<bool>(stream_);
    stream_.close();
    if (!ok || stream_.fail()) {
        error = "Cannot write " + pathText(path_);
        return false;
    }
    return true;
}

} // namespace kvtransfer
