#include "catalogue.h"

#include "jsonparse.h"
#include "kvupd.h"

#include <kvsys/atomicwrite.h>
#include <kvsys/file.h>
#include <kvsys/utf8path.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace kvpublish {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using kvsys::Errc;
using kvsys::pathFromUtf8;
using kvsys::pathToUtf8;
using kvsys::Status;

namespace {

constexpr std::uintmax_t catalogueLimit = 16 * 1024 * 1024;
constexpr std::uintmax_t manifestLimit = 256 * 1024 * 1024;

Status checkCatalogueShape(const json& catalogue)
{
    if (!catalogue.is_object()) {
        return {Errc::Invalid, "it is not a JSON object"};
    }
    if (!catalogue.contains("format") || catalogue["format"] != 1) {
        return {Errc::Invalid, "its format is not 1"};
    }
    if (!catalogue.contains("serial") || !catalogue["serial"].is_number_unsigned()) {
        return {Errc::Invalid, "it has no positive serial"};
    }
    if (!catalogue.contains("versions") || !catalogue["versions"].is_object()) {
        return {Errc::Invalid, "it has no versions object"};
    }
    return {};
}

json sortedVersions(const json& versions)
{
    std::vector<std::string> keys;
    for (const auto& item : versions.items()) {
        keys.push_back(item.key());
    }
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return SemanticVersion(a) < SemanticVersion(b); });
    json sorted = json::object();
    for (const auto& key : keys) {
        sorted[key] = versions[key];
    }
    return sorted;
}

// Chunks named by a manifest, or no value when it cannot be read.
std::optional<std::set<std::string>> manifestChunks(const fs::path& manifestFile)
{
    const auto text = kvsys::readSmallFile(manifestFile, manifestLimit);
    if (!text) {
        return std::nullopt;
    }
    const auto parsed = kvfeed::parseJson<json>(*text);
    if (!parsed) {
        return std::nullopt;
    }
    const json& manifest = *parsed;
    if (!manifest.is_object() || !manifest.contains("files") || !manifest["files"].is_array()) {
        return std::nullopt;
    }
    std::set<std::string> chunks;
    for (const auto& file : manifest["files"]) {
        if (!file.is_object() || !file.contains("chunks") || !file["chunks"].is_array()) {
            return std::nullopt;
        }
        for (const auto& chunk : file["chunks"]) {
            if (!chunk.is_object() || !chunk.contains("sha256") || !chunk["sha256"].is_string()) {
                return std::nullopt;
            }
            chunks.insert(chunk["sha256"].get<std::string>());
        }
    }
    return chunks;
}

void removeQuietly(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

} // namespace

kvsys::Result<json> loadCatalogue(const fs::path& feedDirectory)
{
    // Only a catalogue that is not there at all starts a new feed: one that cannot be read (or a link to nothing)
    // is refused.
    const auto text = kvsys::readSmallFile(feedDirectory / "catalog.json", catalogueLimit);
    if (!text && text.status().code == Errc::NotFound) {
        return json{{"format", 1}, {"serial", 0}, {"versions", json::object()}};
    }
    if (!text) {
        return {text.status().code, "the feed's catalogue cannot be read: " + text.status().message};
    }
    auto catalogue = kvfeed::parseJson<json>(*text);
    if (!catalogue) {
        return {Errc::Invalid, "the feed's catalogue is refused: " + catalogue.status().message};
    }
    if (const Status shape = checkCatalogueShape(*catalogue); !shape) {
        return {Errc::Invalid, "the feed's catalogue is damaged: " + shape.message};
    }
    return std::move(*catalogue);
}

kvsys::Result<std::uint64_t> publishCatalogue(const fs::path& feedDirectory, json catalogue,
                                              const kvsig::SecretKey& key, std::optional<kvsys::UtcSeconds> expires)
{
    const std::uint64_t serial = catalogue["serial"].get<std::uint64_t>() + 1;
    catalogue["serial"] = serial;
    const kvsys::UtcSeconds now = kvsys::nowUtc();
    catalogue["expires"] = kvsys::formatRfc3339(expires.value_or(now + std::chrono::days(365)));
    catalogue["versions"] = sortedVersions(catalogue["versions"]);

    const std::string text = catalogue.dump(2) + "\n";
    const std::string trustedComment = "timestamp:" + std::to_string(now.time_since_epoch().count())
        + "\tfile:catalog.json\tserial:" + std::to_string(serial);
    const std::string signature = kvsig::sign(key, text, trustedComment);

    std::error_code ec;
    fs::create_directories(feedDirectory, ec);
    if (ec) {
        return {Errc::IoError, "cannot create " + pathToUtf8(feedDirectory) + ": " + ec.message()};
    }
    // The signature goes first: a reader that takes the new catalogue then finds its signature. A reader in
    // between sees a mismatch and keeps what it verified before; it is never shown an unsigned change.
    if (const Status written = kvsys::writeFilesAtomically(
            {{feedDirectory / "catalog.json.minisig", signature}, {feedDirectory / "catalog.json", text}});
        !written) {
        return written;
    }
    return serial;
}

void pruneFeed(const fs::path& feedDirectory, const json& catalogue)
{
    std::set<std::string> usedChunks;
    std::set<fs::path> usedManifests;
    for (const auto& item : catalogue["versions"].items()) {
        const json& entry = item.value();
        if (!entry.is_object() || !entry.contains("manifest") || !entry["manifest"].is_string()) {
            return;
        }
        const fs::path manifest = feedDirectory / pathFromUtf8(entry["manifest"].get<std::string>());
        const auto chunks = manifestChunks(manifest);
        if (!chunks) {
            std::cerr << "kvpublish: not pruning the feed: " << pathToUtf8(manifest) << " cannot be read\n";
            return;
        }
        usedChunks.insert(chunks->begin(), chunks->end());
        usedManifests.insert(manifest.lexically_normal());
    }
    std::error_code ec;
    // What an interrupted run left of its temporary catalogue files.
    for (fs::directory_iterator it(feedDirectory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = pathToUtf8(it->path().filename());
        if (name.starts_with("catalog.json") && name.find(".tmp-") != std::string::npos) {
            removeQuietly(it->path());
        }
    }
    ec.clear();
    for (fs::directory_iterator it(feedDirectory / "manifests", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && !usedManifests.count(it->path().lexically_normal())) {
            removeQuietly(it->path());
        }
    }
    ec.clear();
    std::vector<fs::path> unused;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(feedDirectory / "chunks", ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory()) {
            continue;
        }
        folders.push_back(it->path());
        std::error_code inner;
        for (fs::directory_iterator chunk(it->path(), inner), chunkEnd; !inner && chunk != chunkEnd;
             chunk.increment(inner)) {
            const std::string name = pathToUtf8(chunk->path().filename());
            const bool used = name.size() == 64 + 4 && name.ends_with(".zst") && usedChunks.count(name.substr(0, 64));
            if (!used) {
                unused.push_back(chunk->path());
            }
        }
    }
    for (const auto& file : unused) {
        removeQuietly(file);
    }
    for (const auto& folder : folders) {
        std::error_code ignored;
        if (fs::is_empty(folder, ignored)) {
            fs::remove(folder, ignored);
        }
    }
}

} // namespace kvpublish
