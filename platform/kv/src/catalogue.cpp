#include "catalogue.h"

#include <kvsys/timetext.h>

#include "jsonparse.h"
#include "sha256.h"

namespace kvupd {

Result<Catalogue> verifyCatalogue(const std::string& bytes, const std::string& signature, const kvsig::PublicKey& key,
                                  const std::map<std::string, SerialRecord>& serials, std::time_t now)
{
    if (bytes.size() > maxCatalogueBytes || signature.size() > maxSignatureBytes)
        return {UPDATER_DATA_ERROR, "the catalogue or its signature is over its size limit"};
    std::string error;
    if (!kvsig::verify(key, bytes, signature, &error))
        return {UPDATER_DATA_ERROR, "the catalogue's signature does not verify with the trusted key: " + error};
    auto parsed = kvfeed::parseJson(bytes);
    if (!parsed)
        return {UPDATER_DATA_ERROR, "the catalogue is refused: " + parsed.status().message};
    nlohmann::json& json = *parsed;
    if (!json.is_object())
        return {UPDATER_DATA_ERROR, "the catalogue is not a JSON object"};
    const auto format = json.find("format");
    if (format == json.end() || !format->is_number_unsigned() || format->get<uint64_t>() != 1)
        return {UPDATER_DATA_ERROR, "the catalogue's format is not 1"};
    const auto serial = json.find("serial");
    if (serial == json.end() || !serial->is_number_unsigned() || serial->get<uint64_t>() == 0)
        return {UPDATER_DATA_ERROR, "the catalogue's serial is not a positive integer"};
    const auto versions = json.find("versions");
    if (versions == json.end() || !versions->is_object())
        return {UPDATER_DATA_ERROR, "the catalogue has no \"versions\" object"};
    if (const auto expires = json.find("expires"); expires != json.end()) {
        const auto when = expires->is_string() ? kvsys::parseRfc3339(expires->get<std::string>()) : std::nullopt;
        if (!when)
            return {UPDATER_DATA_ERROR, "the catalogue's \"expires\" is not an RFC 3339 time"};
        if (when->time_since_epoch().count() <= now)
            return {UPDATER_DATA_ERROR, "the catalogue expired at " + expires->get<std::string>()};
    }
    const std::string keyId = kvsig::keyIdText(key.keyId);
    const uint64_t serialValue = serial->get<uint64_t>();
    const std::string digest = kvfeed::sha256Hex(bytes);
    if (const auto known = serials.find(keyId); known != serials.end()) {
        if (serialValue < known->second.serial)
            return {UPDATER_DATA_ERROR,
                    "the catalogue's serial " + std::to_string(serialValue) + " is lower than the "
                        + std::to_string(known->second.serial) + " accepted before (rollback)"};
        if (serialValue == known->second.serial && !known->second.catalogueSha256.empty()
            && digest != known->second.catalogueSha256)
            return {UPDATER_DATA_ERROR,
                    "the catalogue differs from the one accepted before at the same serial "
                        + std::to_string(serialValue)};
    }
    Catalogue catalogue;
    catalogue.bytes = bytes;
    catalogue.signature = signature;
    catalogue.versions = *versions;
    catalogue.keyId = keyId;
    catalogue.serial = serialValue;
    return catalogue;
}

} // namespace kvupd
