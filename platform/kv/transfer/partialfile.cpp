#include "partialfile.h"

#include <kvsys/utf8path.h>

#include <system_error>

namespace kvtransfer {

PartialFile::PartialFile(std::filesystem::path path)
    : filePath(std::move(path))
{ }

uint64_t PartialFile::lengthOnDisk(const std::filesystem::path& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

Outcome PartialFile::open(uint64_t maxLength)
{
    std::error_code ec;
    if (filePath.has_parent_path()) {
        std::filesystem::create_directories(filePath.parent_path(), ec);
        if (ec) {
            return {TransferCode::WriteFailed,
                    "Cannot create " + kvsys::pathToUtf8(filePath.parent_path()) + ": " + ec.message()};
        }
    }
    currentLength = lengthOnDisk(filePath);
    auto mode = std::ios::binary | std::ios::out | std::ios::app;
    if (currentLength > maxLength) {
        mode = std::ios::binary | std::ios::out | std::ios::trunc;
        currentLength = 0;
    }
    stream.open(filePath, mode);
    if (!stream) {
        return {TransferCode::WriteFailed, "Cannot open " + kvsys::pathToUtf8(filePath) + " for writing"};
    }
    return {};
}

Outcome PartialFile::discard()
{
    stream.close();
    stream.clear();
    stream.open(filePath, std::ios::binary | std::ios::out | std::ios::trunc);
    currentLength = 0;
    if (!stream) {
        return {TransferCode::WriteFailed, "Cannot empty " + kvsys::pathToUtf8(filePath)};
    }
    return {};
}

bool PartialFile::append(const char* data, size_t bytes)
{
    stream.write(data, static_cast<std::streamsize>(bytes));
    if (!stream) {
        return false;
    }
    currentLength += bytes;
    return true;
}

Outcome PartialFile::close()
{
    if (!stream.is_open()) {
        return {};
    }
    stream.flush();
    const bool ok = static_cast<bool>(stream);
    stream.close();
    if (!ok || stream.fail()) {
        return {TransferCode::WriteFailed, "Cannot write " + kvsys::pathToUtf8(filePath)};
    }
    return {};
}

} // namespace kvtransfer
