#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cataloguepointer.h"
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
    std::string trustedComment; // of the signature, verified with it
};

// Everything a catalogue must pass before any of it is used: signature by the trusted key, format, serial against
// the highest accepted for its key id (equal only with identical bytes), expiry.
Result<Catalogue> verifyCatalogue(const std::string& bytes, const std::string& signature, const kvsig::PublicKey& key,
                                  const std::map<std::string, SerialRecord>& serials, std::time_t now);

// The serial rules alone, for a catalogue that passed the other checks. lagging: set when it is refused only
// because its serial is below the accepted one (a mirror or cache behind the others).
Status checkSerial(const Catalogue& catalogue, const std::map<std::string, SerialRecord>& serials,
                   bool* lagging = nullptr);

// A catalogue fetched by its signature's pointer must be the one the signed comment names: its hash and serial.
Status checkPointer(const Catalogue& catalogue, const kvfeed::CataloguePointer& pointer);

} // namespace kvupd
