#include "sha256.h"

#include <fstream>
#include <vector>

#include <openssl/evp.h>

namespace kvfeed {

namespace {

EVP_MD_CTX* ctx(void* p)
{
    return static_cast<EVP_MD_CTX*>(p);
}

std::string toHex(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

} // namespace

Sha256::Sha256()
    : context(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(ctx(context), EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(ctx(context));
}

void Sha256::update(const void* data, size_t size)
{
    if (size > 0) {
        EVP_DigestUpdate(ctx(context), data, size);
    }
}

std::string Sha256::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx(context), digest, &length);
    EVP_DigestInit_ex(ctx(context), EVP_sha256(), nullptr);
    return toHex(digest, length);
}

std::string sha256Hex(std::string_view data)
{
    Sha256 hash;
    hash.update(data.data(), data.size());
    return hash.finishHex();
}

std::optional<std::string> sha256FileHex(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got > 0) {
            hash.update(buffer.data(), static_cast<size_t>(got));
        }
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return hash.finishHex();
}

bool isSha256Hex(std::string_view text)
{
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace kvfeed
