#pragma once

#include <kvsys/status.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvpublish {

// A signed catalogue under catalogs/<sha256>.json. A cache may still hold a signature that names it, so it stays,
// with the manifests and chunks it names, while it is among the last ten publications or younger than seven days.
struct StoredCatalogue
{
    std::string sha256;
    std::uint64_t serial = 0;
    nlohmann::ordered_json catalogue;
    std::filesystem::file_time_type written;
};

constexpr std::size_t retainedPublications = 10;
constexpr std::chrono::hours retainedAge{7 * 24};

struct StoredCatalogues
{
    std::vector<StoredCatalogue> catalogues; // highest serial first
    bool complete = true; // false when one could not be read: then nothing is pruned
};

StoredCatalogues readStoredCatalogues(const std::filesystem::path& feedDirectory);

// Those still within the window, highest serial first.
std::vector<StoredCatalogue> retainedCatalogues(const std::vector<StoredCatalogue>& stored,
                                                std::filesystem::file_time_type now);

// catalogs/index.json: the retained catalogues' paths, highest serial first, so that a mirror can be checked
// without listing its folders.
std::string catalogueIndexText(const std::vector<StoredCatalogue>& retained);

// Deletes catalogues out of the window, manifests and chunks that no retained catalogue names, and temporary files
// an interrupted run left. Does nothing when a named manifest cannot be read.
void pruneFeed(const std::filesystem::path& feedDirectory, const std::vector<StoredCatalogue>& retained);

} // namespace kvpublish
