#pragma once

// minisign's key and signature formats (Ed25519 through libsodium): parse keys, verify signatures made by the
// minisign tool (legacy "Ed" and prehashed "ED"), and make signatures and keys the tool accepts.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kvsig {

struct PublicKey
{
    std::array<unsigned char, 8> keyId;
    std::array<unsigned char, 32> key;
};

struct SecretKey
{
    std::array<unsigned char, 8> keyId;
    std::array<unsigned char, 64> key; // libsodium's form: seed, then the public key
};

struct KeyPair
{
    SecretKey secretKey;
    PublicKey publicKey;
};

// The base64 line of a public key, or a whole minisign.pub file.
std::optional<PublicKey> parsePublicKey(std::string_view text, std::string* error = nullptr);

// A whole unencrypted secret-key file, as `minisign -G -W` writes it. The error never holds key material.
std::optional<SecretKey> parseSecretKey(std::string_view fileText, std::string* error = nullptr);

struct Verified
{
    std::string trustedComment;
};

// Checks the key id, the signature over the message (either algorithm) and the global signature over the
// signature and its trusted comment.
std::optional<Verified> verify(const PublicKey& key, std::string_view message, std::string_view signatureText,
                               std::string* error = nullptr);

// A prehashed ("ED") signature in minisign's .minisig text form. Line breaks in the comment become spaces.
std::string sign(const SecretKey& key, std::string_view message, std::string_view trustedComment);

KeyPair generateKeyPair();
PublicKey publicKeyOf(const SecretKey& key);

// The key id as minisign prints it (upper-case hex, no leading zeros).
std::string keyIdText(const std::array<unsigned char, 8>& keyId);

std::string publicKeyBase64(const PublicKey& key);
std::string publicKeyFileText(const PublicKey& key);
std::string secretKeyFileText(const SecretKey& key);

} // namespace kvsig
