#pragma once

#include "cataloguepointer.h"
#include "feedreader.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "minisign.h"

namespace kvpublish {

// Checks a published feed end to end as a player's library sees it, with the library's own checks: the signature
// and the catalogue it names, format and expiry, every manifest of the current and of every retained catalogue,
// and every chunk they list (its size; deep: its content). Collects each fault instead of stopping at the first.
class FeedVerifier
{
public:
    FeedVerifier(const FeedReader& reader, const kvsig::PublicKey& key, bool deep);

    void run();

    const std::vector<std::string>& faults() const { return faultList; }
    const std::vector<std::string>& warnings() const { return warningList; }
    std::string summary() const;

private:
    std::optional<nlohmann::json> checkCurrentCatalogue();
    std::optional<nlohmann::json> checkPointedCatalogue(const kvfeed::CataloguePointer& pointer,
                                                        const std::string& signature);
    std::optional<std::string> checkCatalogueFile(const std::string& path, const std::string& sha256,
                                                  const std::string& signature, bool judgeExpiry);
    void checkExpiry(const nlohmann::json& catalogue);
    void checkRetainedCatalogues();
    void checkVersions(const nlohmann::json& versions);
    void checkManifest(const std::string& version, const nlohmann::json& entry);
    void checkChunk(const kvupd::ChunkRef& chunk, const std::string& where);
    void fault(std::string text) { faultList.push_back(std::move(text)); }
    void warn(std::string text) { warningList.push_back(std::move(text)); }

    const FeedReader& reader;
    const kvsig::PublicKey key;
    const bool deep;
    std::vector<std::string> faultList;
    std::vector<std::string> warningList;
    std::set<std::string> checkedCatalogues; // by hash
    std::set<std::string> checkedManifests; // path and hash
    std::set<std::string> checkedChunks;
    std::uint64_t currentSerial = 0;
    std::string currentExpiry;
    std::uint64_t chunkBytes = 0;
};

} // namespace kvpublish
