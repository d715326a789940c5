#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "status.h"

namespace kvupd {

struct InstalledRecord
{
    std::string version;
    std::string directory; // relative to the root: versions/<version>-<id>
    std::string manifest; // relative to kvupd/: manifests/<version>-<id>.json
    std::string manifestSha256;
};

struct SerialRecord
{
    uint64_t serial = 0;
    std::string catalogueSha256; // of the catalogue accepted at that serial
};

// kvupd/state.json: the commit point of installations and removals.
struct State
{
    std::optional<InstalledRecord> installed;
    std::map<std::string, SerialRecord> serials; // by signing key id
};

// A missing file is an empty state; a malformed one gives the reason instead.
Result<State> loadState(const std::filesystem::path& file);
Status saveState(const std::filesystem::path& file, const State& state);

} // namespace kvupd
