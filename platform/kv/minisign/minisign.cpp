#include "minisign.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace kvsig {

namespace {

constexpr std::string_view untrustedPrefix = "untrusted comment: ";
constexpr std::string_view trustedPrefix = "trusted comment: ";
constexpr std::size_t signatureStructSize = 2 + 8 + crypto_sign_BYTES;
constexpr std::size_t publicStructSize = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// sig_alg, kdf_alg, chk_alg, kdf_salt, opslimit, memlimit, then key id, secret key and checksum.
constexpr std::size_t secretHeaderSize = 2 + 2 + 2 + 32 + 8 + 8;
constexpr std::size_t secretStructSize = secretHeaderSize + 8 + crypto_sign_SECRETKEYBYTES + 32;
constexpr std::size_t maxLineLength = 8192;

void ensureSodium()
{
    // Thread-safe and idempotent; it fails only when the system has no usable random source.
    if (sodium_init() < 0) {
        std::abort();
    }
}

bool fail(std::string* error, std::string message)
{
    if (error) {
        *error = std::move(message);
    }
    return false;
}

// Lines without their line breaks; stops early once there are more than maxLines.
std::vector<std::string_view> splitLines(std::string_view text, std::size_t maxLines)
{
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() <= maxLines) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

std::string_view trimmed(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Decodes standard base64 into exactly out.size() bytes.
bool decodeBase64(std::string_view text, unsigned char* out, std::size_t outSize)
{
    if (text.size() > maxLineLength) {
        return false;
    }
    std::size_t written = 0;
    const int rc = sodium_base642bin(out, outSize, text.data(), text.size(), nullptr, &written, nullptr,
                                     sodium_base64_VARIANT_ORIGINAL);
    return rc == 0 && written == outSize;
}

std::string encodeBase64(const unsigned char* data, std::size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash(std::string_view message)
{
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    return digest;
}

std::array<unsigned char, 32> secretKeyChecksum(const SecretKey& key)
{
    std::array<unsigned char, 32> checksum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, checksum.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&state, key.keyId.data(), key.keyId.size());
    crypto_generichash_update(&state, key.key.data(), key.key.size());
    crypto_generichash_final(&state, checksum.data(), checksum.size());
    return checksum;
}

bool verifyDetached(const unsigned char* signature, const unsigned char* data, std::size_t size, const PublicKey& key)
{
    return crypto_sign_verify_detached(signature, data, size, key.key.data()) == 0;
}

// Rejects what minisign would not use, and a key whose halves or checksum do not agree (a damaged file).
bool checkSecretStruct(const unsigned char* raw, SecretKey& key, std::string* error)
{
    if (std::memcmp(raw, "Ed", 2) != 0) {
        return fail(error, "unsupported signature algorithm in the secret key");
    }
    if (std::memcmp(raw + 2, "Sc", 2) == 0) {
        return fail(error,
                    "the secret key is encrypted with a password; an unencrypted key is needed "
                    "(minisign -G -W, or kvpublish keygen)");
    }
    if (raw[2] != 0 || raw[3] != 0) {
        return fail(error, "unsupported key derivation function in the secret key");
    }
    if (std::memcmp(raw + 4, "B2", 2) != 0) {
        return fail(error, "unsupported checksum function in the secret key");
    }
    const unsigned char* keyPart = raw + secretHeaderSize;
    std::memcpy(key.keyId.data(), keyPart, key.keyId.size());
    std::memcpy(key.key.data(), keyPart + key.keyId.size(), key.key.size());
    const unsigned char* storedChecksum = keyPart + key.keyId.size() + key.key.size();

    // minisign 0.11 leaves the checksum of an unencrypted key zero; later versions fill it in.
    std::array<unsigned char, 32> checksum = secretKeyChecksum(key);
    const bool checksumAbsent = sodium_is_zero(storedChecksum, checksum.size()) == 1;
    const bool checksumMatches = sodium_memcmp(storedChecksum, checksum.data(), checksum.size()) == 0;
    sodium_memzero(checksum.data(), checksum.size());
    if (!checksumAbsent && !checksumMatches) {
        return fail(error, "the secret key's checksum does not match (the key file is damaged)");
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> derivedPublic{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> derivedSecret{};
    crypto_sign_seed_keypair(derivedPublic.data(), derivedSecret.data(), key.key.data());
    const bool halvesMatch = sodium_memcmp(derivedSecret.data(), key.key.data(), derivedSecret.size()) == 0;
    sodium_memzero(derivedSecret.data(), derivedSecret.size());
    if (!halvesMatch) {
        return fail(error, "the secret key is damaged (its public half does not belong to it)");
    }
    return true;
}

} // namespace

std::optional<PublicKey> parsePublicKey(std::string_view text, std::string* error)
{
    ensureSodium();
    const std::vector<std::string_view> lines = splitLines(text, 4);
    std::string_view line;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view candidate = trimmed(lines[i]);
        if (candidate.empty() || startsWith(candidate, "untrusted comment:")) {
            continue;
        }
        line = candidate;
        break;
    }
    std::array<unsigned char, publicStructSize> raw{};
    if (line.empty() || !decodeBase64(line, raw.data(), raw.size())) {
        fail(error, "not a minisign public key");
        return std::nullopt;
    }
    if (std::memcmp(raw.data(), "Ed", 2) != 0) {
        fail(error, "unsupported signature algorithm in the public key");
        return std::nullopt;
    }
    PublicKey key{};
    std::memcpy(key.keyId.data(), raw.data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), raw.data() + 2 + key.keyId.size(), key.key.size());
    return key;
}

std::optional<SecretKey> parseSecretKey(std::string_view fileText, std::string* error)
{
    ensureSodium();
    const std::vector<std::string_view> lines = splitLines(fileText, 4);
    if (lines.size() < 2) {
        fail(error, "not a minisign secret key file (it needs a comment line and a key line)");
        return std::nullopt;
    }
    std::array<unsigned char, secretStructSize> raw{};
    SecretKey key{};
    std::optional<SecretKey> result;
    if (!decodeBase64(trimmed(lines[1]), raw.data(), raw.size())) {
        fail(error, "not a minisign secret key file (its key line is not a secret key)");
    } else if (checkSecretStruct(raw.data(), key, error)) {
        result = key;
    }
    sodium_memzero(raw.data(), raw.size());
    sodium_memzero(key.key.data(), key.key.size());
    return result;
}

std::optional<Verified> verify(const PublicKey& key, std::string_view message, std::string_view signatureText,
                               std::string* error)
{
    ensureSodium();
    const std::vector<std::string_view> lines = splitLines(signatureText, 4);
    if (lines.size() != 4 || !startsWith(lines[0], untrustedPrefix) || !startsWith(lines[2], trustedPrefix)) {
        fail(error, "the signature is not in minisign's format");
        return std::nullopt;
    }
    std::array<unsigned char, signatureStructSize> signature{};
    std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
    if (!decodeBase64(trimmed(lines[1]), signature.data(), signature.size())
        || !decodeBase64(trimmed(lines[3]), globalSignature.data(), globalSignature.size())) {
        fail(error, "the signature is not in minisign's format (bad base64 line)");
        return std::nullopt;
    }
    const bool prehashed = std::memcmp(signature.data(), "ED", 2) == 0;
    if (!prehashed && std::memcmp(signature.data(), "Ed", 2) != 0) {
        fail(error, "unsupported signature algorithm");
        return std::nullopt;
    }
    std::array<unsigned char, 8> signatureKeyId{};
    std::memcpy(signatureKeyId.data(), signature.data() + 2, signatureKeyId.size());
    if (signatureKeyId != key.keyId) {
        fail(error,
             "signed by another key (key id " + keyIdText(signatureKeyId) + ", trusted key id " + keyIdText(key.keyId)
                 + ")");
        return std::nullopt;
    }
    const unsigned char* sig = signature.data() + 2 + signatureKeyId.size();
    bool valid = false;
    if (prehashed) {
        const auto digest = prehash(message);
        valid = verifyDetached(sig, digest.data(), digest.size(), key);
    } else {
        valid = verifyDetached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(), key);
    }
    if (!valid) {
        fail(error, "signature verification failed");
        return std::nullopt;
    }
    const std::string_view trustedComment = lines[2].substr(trustedPrefix.size());
    std::vector<unsigned char> signedComment(sig, sig + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), trustedComment.begin(), trustedComment.end());
    if (!verifyDetached(globalSignature.data(), signedComment.data(), signedComment.size(), key)) {
        fail(error, "trusted comment signature verification failed");
        return std::nullopt;
    }
    return Verified{std::string(trustedComment)};
}

std::string sign(const SecretKey& key, std::string_view message, std::string_view trustedComment)
{
    ensureSodium();
    std::string comment(trustedComment);
    std::replace_if(
        comment.begin(), comment.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');

    std::array<unsigned char, signatureStructSize> signature{};
    std::memcpy(signature.data(), "ED", 2);
    std::memcpy(signature.data() + 2, key.keyId.data(), key.keyId.size());
    unsigned char* sig = signature.data() + 2 + key.keyId.size();
    const auto digest = prehash(message);
    crypto_sign_detached(sig, nullptr, digest.data(), digest.size(), key.key.data());

    std::vector<unsigned char> signedComment(sig, sig + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    std::array<unsigned char, crypto_sign_BYTES> globalSignature{};
    crypto_sign_detached(globalSignature.data(), nullptr, signedComment.data(), signedComment.size(), key.key.data());

    std::string text;
    text += untrustedPrefix;
    text += "signature from minisign secret key\n";
    text += encodeBase64(signature.data(), signature.size());
    text += '\n';
    text += trustedPrefix;
    text += comment;
    text += '\n';
    text += encodeBase64(globalSignature.data(), globalSignature.size());
    text += '\n';
    return text;
}

KeyPair generateKeyPair()
{
    ensureSodium();
    KeyPair pair{};
    randombytes_buf(pair.secretKey.keyId.data(), pair.secretKey.keyId.size());
    crypto_sign_keypair(pair.publicKey.key.data(), pair.secretKey.key.data());
    pair.publicKey.keyId = pair.secretKey.keyId;
    return pair;
}

PublicKey publicKeyOf(const SecretKey& key)
{
    PublicKey publicKey{};
    publicKey.keyId = key.keyId;
    std::memcpy(publicKey.key.data(), key.key.data() + crypto_sign_SEEDBYTES, publicKey.key.size());
    return publicKey;
}

std::string keyIdText(const std::array<unsigned char, 8>& keyId)
{
    // minisign prints the id as a little-endian 64-bit number in hex, without leading zeros.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (auto it = keyId.rbegin(); it != keyId.rend(); ++it) {
        text += digits[*it >> 4];
        text += digits[*it & 0x0f];
    }
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

std::string publicKeyBase64(const PublicKey& key)
{
    ensureSodium();
    std::array<unsigned char, publicStructSize> raw{};
    std::memcpy(raw.data(), "Ed", 2);
    std::memcpy(raw.data() + 2, key.keyId.data(), key.keyId.size());
    std::memcpy(raw.data() + 2 + key.keyId.size(), key.key.data(), key.key.size());
    return encodeBase64(raw.data(), raw.size());
}

std::string publicKeyFileText(const PublicKey& key)
{
    return std::string(untrustedPrefix) + "minisign public key " + keyIdText(key.keyId) + "\n" + publicKeyBase64(key)
        + "\n";
}

std::string secretKeyFileText(const SecretKey& key)
{
    ensureSodium();
    std::array<unsigned char, secretStructSize> raw{};
    std::memcpy(raw.data(), "Ed", 2);
    std::memcpy(raw.data() + 4, "B2", 2);
    unsigned char* keyPart = raw.data() + secretHeaderSize;
    std::memcpy(keyPart, key.keyId.data(), key.keyId.size());
    std::memcpy(keyPart + key.keyId.size(), key.key.data(), key.key.size());
    const auto checksum = secretKeyChecksum(key);
    std::memcpy(keyPart + key.keyId.size() + key.key.size(), checksum.data(), checksum.size());
    std::string text = std::string(untrustedPrefix) + "minisign encrypted secret key\n";
    text += encodeBase64(raw.data(), raw.size());
    text += '\n';
    sodium_memzero(raw.data(), raw.size());
    return text;
}

} // namespace kvsig
