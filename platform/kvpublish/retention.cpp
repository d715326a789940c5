#include "retention.h"

#include "cataloguepointer.h"
#include "jsonparse.h"
#include "sha256.h"

#include <kvsys/file.h>
#include <kvsys/utf8path.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <system_error>

namespace kvpublish {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using kvsys::pathFromUtf8;
using kvsys::pathToUtf8;

namespace {

constexpr std::uintmax_t catalogueLimit = 16 * 1024 * 1024;
constexpr std::uintmax_t manifestLimit = 256 * 1024 * 1024;
constexpr std::string_view catalogueExtension = ".json";

// The hash in a catalogs/ file name, or nothing when the name is not <sha256>.json.
std::optional<std::string> catalogueHashOf(const std::string& name)
{
    if (name.size() != 64 + catalogueExtension.size() || !name.ends_with(catalogueExtension)) {
        return std::nullopt;
    }
    std::string sha256 = name.substr(0, 64);
    if (!kvfeed::isSha256Hex(sha256)) {
        return std::nullopt;
    }
    return sha256;
}

std::optional<StoredCatalogue> readStoredCatalogue(const fs::path& file, const std::string& sha256)
{
    const auto text = kvsys::readSmallFile(file, catalogueLimit);
    if (!text || kvfeed::sha256Hex(*text) != sha256) {
        return std::nullopt;
    }
    auto parsed = kvfeed::parseJson<json>(*text);
    if (!parsed) {
        return std::nullopt;
    }
    json& catalogue = *parsed;
    if (!catalogue.is_object() || !catalogue.contains("serial") || !catalogue["serial"].is_number_unsigned()
        || !catalogue.contains("versions") || !catalogue["versions"].is_object()) {
        return std::nullopt;
    }
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) {
        return std::nullopt;
    }
    const auto serial = catalogue["serial"].get<std::uint64_t>();
    return StoredCatalogue{sha256, serial, std::move(catalogue), written};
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

struct UsedFiles
{
    std::set<fs::path> catalogues; // catalogs/ entries to keep
    std::set<fs::path> manifests;
    std::set<std::string> chunks;
};

// What the retained catalogues need, or no value (with a warning) when a manifest they name cannot be read.
std::optional<UsedFiles> usedFiles(const fs::path& feedDirectory, const std::vector<StoredCatalogue>& retained)
{
    UsedFiles used;
    used.catalogues.insert((feedDirectory / "catalogs" / "index.json").lexically_normal());
    for (const auto& stored : retained) {
        const fs::path file = feedDirectory / pathFromUtf8(kvfeed::cataloguePath(stored.sha256));
        fs::path signature = file;
        signature += ".minisig";
        used.catalogues.insert(file.lexically_normal());
        used.catalogues.insert(signature.lexically_normal());
        for (const auto& item : stored.catalogue["versions"].items()) {
            const json& entry = item.value();
            if (!entry.is_object() || !entry.contains("manifest") || !entry["manifest"].is_string()) {
                std::cerr << "kvpublish: not pruning the feed: a version of serial " << stored.serial
                          << " names no manifest\n";
                return std::nullopt;
            }
            const fs::path manifest = feedDirectory / pathFromUtf8(entry["manifest"].get<std::string>());
            if (used.manifests.count(manifest.lexically_normal())) {
                continue;
            }
            const auto chunks = manifestChunks(manifest);
            if (!chunks) {
                std::cerr << "kvpublish: not pruning the feed: " << pathToUtf8(manifest) << " cannot be read\n";
                return std::nullopt;
            }
            used.chunks.insert(chunks->begin(), chunks->end());
            used.manifests.insert(manifest.lexically_normal());
        }
    }
    return used;
}

void removeQuietly(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
}

// Removes the regular files of a folder that keep() refuses.
template<class Keep> void removeFilesExcept(const fs::path& folder, const Keep& keep)
{
    std::vector<fs::path> unused;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code inner;
        if (it->is_regular_file(inner) && !keep(it->path())) {
            unused.push_back(it->path());
        }
    }
    for (const auto& file : unused) {
        removeQuietly(file);
    }
}

void pruneChunks(const fs::path& feedDirectory, const std::set<std::string>& usedChunks)
{
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(feedDirectory / "chunks", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code inner;
        if (it->is_directory(inner)) {
            folders.push_back(it->path());
        }
    }
    for (const auto& folder : folders) {
        removeFilesExcept(folder, [&](const fs::path& file) {
            const std::string name = pathToUtf8(file.filename());
            return name.size() == 64 + 4 && name.ends_with(".zst") && usedChunks.count(name.substr(0, 64));
        });
        std::error_code ignored;
        if (fs::is_empty(folder, ignored)) {
            fs::remove(folder, ignored);
        }
    }
}

} // namespace

StoredCatalogues readStoredCatalogues(const fs::path& feedDirectory)
{
    StoredCatalogues result;
    std::error_code ec;
    for (fs::directory_iterator it(feedDirectory / "catalogs", ec), end; !ec && it != end; it.increment(ec)) {
        const auto sha256 = catalogueHashOf(pathToUtf8(it->path().filename()));
        if (!sha256) {
            continue;
        }
        auto stored = readStoredCatalogue(it->path(), *sha256);
        if (!stored) {
            std::cerr << "kvpublish: " << pathToUtf8(it->path())
                      << " is not a catalogue with the hash in its name; delete it so the feed can be pruned\n";
            result.complete = false;
            continue;
        }
        result.catalogues.push_back(std::move(*stored));
    }
    std::sort(result.catalogues.begin(), result.catalogues.end(),
              [](const StoredCatalogue& a, const StoredCatalogue& b) { return a.serial > b.serial; });
    return result;
}

std::vector<StoredCatalogue> retainedCatalogues(const std::vector<StoredCatalogue>& stored, fs::file_time_type now)
{
    std::vector<StoredCatalogue> retained;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i < retainedPublications || now - stored[i].written < retainedAge) {
            retained.push_back(stored[i]);
        }
    }
    return retained;
}

std::string catalogueIndexText(const std::vector<StoredCatalogue>& retained)
{
    json paths = json::array();
    for (const auto& stored : retained) {
        paths.push_back(kvfeed::cataloguePath(stored.sha256));
    }
    return json{{"catalogues", paths}}.dump(2) + "\n";
}

void pruneFeed(const fs::path& feedDirectory, const std::vector<StoredCatalogue>& retained)
{
    const auto used = usedFiles(feedDirectory, retained);
    if (!used) {
        return;
    }
    // What an interrupted run left of its temporary catalogue files.
    removeFilesExcept(feedDirectory, [](const fs::path& file) {
        const std::string name = pathToUtf8(file.filename());
        return !(name.starts_with("catalog.json") && name.find(".tmp-") != std::string::npos);
    });
    removeFilesExcept(feedDirectory / "catalogs",
                      [&](const fs::path& file) { return used->catalogues.count(file.lexically_normal()) > 0; });
    removeFilesExcept(feedDirectory / "manifests",
                      [&](const fs::path& file) { return used->manifests.count(file.lexically_normal()) > 0; });
    pruneChunks(feedDirectory, used->chunks);
}

} // namespace kvpublish
