#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "minisign.h"
#include "state.h"
#include "status.h"

namespace kvupd {

constexpr uint64_t maxCatalogueBytes = 16 * 1024 * 1024;
constexpr uint64_t maxSignatureBytes = 4 * 1024;

struct Catalogue
{
    std::string bytes;
    std::string signature;
    nlohmann::json versions; // the "versions" object
    std::string keyId; // hex, as minisign prints it
    uint64_t serial = 0;
};

// Everything a catalogue must pass before any of it is used: signature by the trusted key, format, serial against
// the highest accepted for its key id (equal only with identical bytes), expiry.
Result<Catalogue> verifyCatalogue(const std::string& bytes, const std::string& signature, const kvsig::PublicKey& key,
                                  const std::map<std::string, SerialRecord>& serials, std::time_t now);

} // namespace kvupd
