// The catalogue: signature check, then every rule of its shape, then the pointer of the signature's trusted comment
// against it. The input is a catalogue, which is signed here with a comment pointing at it (with its serial, when it
// has one), or "catalogue NUL signature" to try the signature check with the signature given.

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue.h"
#include "cataloguepointer.h"
#include "fuzzkey.h"
#include "jsonparse.h"
#include "pathrules.h"
#include "sha256.h"

namespace {

uint64_t serialOf(const std::string& bytes)
{
    // Through the depth-limited parser, as everything the library reads.
    const auto json = kvfeed::parseJson(bytes);
    if (!json || !json->is_object()) {
        return 3;
    }
    const auto serial = json->find("serial");
    return serial != json->end() && serial->is_number_unsigned() ? serial->get<uint64_t>() : 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string bytes = input.substr(0, split);
    const std::string signature = split == std::string::npos
        ? kvsig::sign(fuzzkey::keyPair().secretKey, bytes,
                      kvfeed::cataloguePointerComment(kvfeed::sha256Hex(bytes), serialOf(bytes)))
        : input.substr(split + 1);
    const std::map<std::string, kvupd::SerialRecord> serials{
        {kvsig::keyIdText(fuzzkey::keyPair().publicKey.keyId), {3, std::string(64, 'a')}}};
    const std::time_t now = 1798761600; // 2027-01-01
    const auto catalogue = kvupd::verifyCatalogue(bytes, signature, fuzzkey::keyPair().publicKey, serials, now);
    if (!catalogue) {
        return 0;
    }
    if (const auto pointer = kvfeed::parseCataloguePointer(catalogue->trustedComment);
        pointer && pointer->has_value()) {
        (void)kvupd::checkPointer(*catalogue, **pointer);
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
