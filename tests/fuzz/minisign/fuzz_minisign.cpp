// minisign's formats: the input as a public key, as a secret key file, and as the signature of a fixed message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzzkey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    (void)kvsig::parsePublicKey(text, &error);
    (void)kvsig::parseSecretKey(text, &error);
    (void)kvsig::verify(fuzzkey::keyPair().publicKey, "{\"format\": 1}\n", text, &error);
    return 0;
}
