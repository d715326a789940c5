#pragma once

#include <kvsys/status.h>
#include <kvsys/timetext.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "minisign.h"

namespace kvpublish {

// The feed's catalog.json: an empty one (serial 0) when the feed has none yet. A catalogue that is there but
// cannot be read is refused, so a damaged feed is never silently restarted at serial 1.
kvsys::Result<nlohmann::ordered_json> loadCatalogue(const std::filesystem::path& feedDirectory);

// Raises the serial, sets expires (now + 365 days unless given), orders the versions and signs. Writes the
// catalogue under catalogs/<sha256>.json with its signature beside it, then catalogs/index.json, catalog.json and
// last catalog.json.minisig, whose trusted comment names the catalogue; each atomically. Then prunes what fell out
// of the retention window. Everything the catalogue names must already be in place.
kvsys::Result<std::uint64_t> publishCatalogue(const std::filesystem::path& feedDirectory,
                                              nlohmann::ordered_json catalogue, const kvsig::SecretKey& key,
                                              std::optional<kvsys::UtcSeconds> expires);

} // namespace kvpublish
