#include "catalogue.h"

#include <kvsys/timetext.h>

#include "jsonparse.h"
#include "sha256.h"

namespace kvupd {

Result<Catalogue> verifyCatalogue(const std::string& bytes, const std::string& signature, const kvsig::PublicKey& key,
                                  const std::map<std::string, SerialRecord>& serials, std::time_t now)
{
    if (bytes.size() > maxCatalogueBytes || signature.size() > maxSignatureBytes) {
        return {UPDATER_DATA_ERROR, "the catalogue or its signature is over its size limit"};
    }
    std::string error;
    const auto verifiedSignature = kvsig::verify(key, bytes, signature, &error);
    if (!verifiedSignature) {
        return {UPDATER_DATA_ERROR, "the catalogue's signature does not verify with the trusted key: " + error};
    }
    auto parsed = kvfeed::parseJson(bytes);
    if (!parsed) {
        return {UPDATER_DATA_ERROR, "the catalogue is refused: " + parsed.status().message};
    }
    nlohmann::json& json = *parsed;
    if (!json.is_object()) {
        return {UPDATER_DATA_ERROR, "the catalogue is not a JSON object"};
    }
    const auto format = json.find("format");
    if (format == json.end() || !format->is_number_unsigned() || format->get<uint64_t>() != 1) {
        return {UPDATER_DATA_ERROR, "the catalogue's format is not 1"};
    }
    const auto serial = json.find("serial");
    if (serial == json.end() || !serial->is_number_unsigned() || serial->get<uint64_t>() == 0) {
        return {UPDATER_DATA_ERROR, "the catalogue's serial is not a positive integer"};
    }
    const auto versions = json.find("versions");
    if (versions == json.end() || !versions->is_object()) {
        return {UPDATER_DATA_ERROR, "the catalogue has no \"versions\" object"};
    }
    if (const auto expires = json.find("expires"); expires != json.end()) {
        const auto when = expires->is_string() ? kvsys::parseRfc3339(expires->get<std::string>()) : std::nullopt;
        if (!when) {
            return {UPDATER_DATA_ERROR, "the catalogue's \"expires\" is not an RFC 3339 time"};
        }
        if (when->time_since_epoch().count() <= now) {
            return {UPDATER_DATA_ERROR, "the catalogue expired at " + expires->get<std::string>()};
        }
    }
    Catalogue catalogue;
    catalogue.bytes = bytes;
    catalogue.signature = signature;
    catalogue.versions = *versions;
    catalogue.keyId = kvsig::keyIdText(key.keyId);
    catalogue.serial = serial->get<uint64_t>();
    catalogue.trustedComment = verifiedSignature->trustedComment;
    if (auto status = checkSerial(catalogue, serials); !status) {
        return status;
    }
    return catalogue;
}

Status checkSerial(const Catalogue& catalogue, const std::map<std::string, SerialRecord>& serials, bool* lagging)
{
    if (lagging) {
        *lagging = false;
    }
    const auto known = serials.find(catalogue.keyId);
    if (known == serials.end()) {
        return {};
    }
    if (catalogue.serial < known->second.serial) {
        if (lagging) {
            *lagging = true;
        }
        return {UPDATER_DATA_ERROR,
                "the catalogue's serial " + std::to_string(catalogue.serial) + " is lower than the "
                    + std::to_string(known->second.serial) + " accepted before (rollback)"};
    }
    if (catalogue.serial == known->second.serial && !known->second.catalogueSha256.empty()
        && kvfeed::sha256Hex(catalogue.bytes) != known->second.catalogueSha256) {
        return {UPDATER_DATA_ERROR,
                "the catalogue differs from the one accepted before at the same serial "
                    + std::to_string(catalogue.serial)};
    }
    return {};
}

Status checkPointer(const Catalogue& catalogue, const kvfeed::CataloguePointer& pointer)
{
    const auto named = kvfeed::parseCataloguePointer(catalogue.trustedComment);
    if (!named || !named->has_value() || (*named)->path != pointer.path) {
        return {UPDATER_DATA_ERROR, "the signature's trusted comment does not name " + pointer.path};
    }
    if (kvfeed::sha256Hex(catalogue.bytes) != pointer.sha256) {
        return {UPDATER_DATA_ERROR, pointer.path + " does not have the SHA-256 that the signature names it by"};
    }
    if (catalogue.serial != pointer.serial) {
        return {UPDATER_DATA_ERROR,
                pointer.path + " has serial " + std::to_string(catalogue.serial) + ", but its signature names serial "
                    + std::to_string(pointer.serial)};
    }
    return {};
}

} // namespace kvupd
