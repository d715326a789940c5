#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvfeed {

// Streaming SHA-256 (OpenSSL EVP); finishHex gives 64 lower-case hex digits and resets for reuse.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t size);
    std::string finishHex();

private:
    void* context = nullptr;
};

std::string sha256Hex(std::string_view data);

// Reads the file in blocks; no value when it cannot be read.
std::optional<std::string> sha256FileHex(const std::filesystem::path& file);

// 64 lower-case hex digits.
bool isSha256Hex(std::string_view text);

} // namespace kvfeed
