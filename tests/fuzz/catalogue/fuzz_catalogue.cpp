// The catalogue: signature check, then every rule of its shape. The input is a catalogue, which is signed here, or
// "catalogue NUL signature" to try the signature check with the signature given.

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue.h"
#include "fuzzkey.h"
#include "pathrules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string bytes = input.substr(0, split);
    const std::string signature = split == std::string::npos
        ? kvsig::sign(fuzzkey::keyPair().secretKey, bytes, "timestamp:0")
        : input.substr(split + 1);
    const std::map<std::string, kvupd::SerialRecord> serials{
        {kvsig::keyIdText(fuzzkey::keyPair().publicKey.keyId), {3, std::string(64, 'a')}}};
    const std::time_t now = 1798761600; // 2027-01-01
    const auto catalogue = kvupd::verifyCatalogue(bytes, signature, fuzzkey::keyPair().publicKey, serials, now);
    if (!catalogue) {
        return 0;
    }
    // What the library and the launcher then do with it: copy and print it, and look each version up.
    const nlohmann::json versions = catalogue->versions;
    (void)versions.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const auto& [version, entry] : versions.items()) {
        if (SemanticVersion(version).String() == version && kvfeed::checkFeedPath(version)) {
            (void)entry.is_object();
        }
    }
    return 0;
}
