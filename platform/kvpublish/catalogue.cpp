#include "catalogue.h"

#include "cataloguepointer.h"
#include "jsonparse.h"
#include "kvupd.h"
#include "retention.h"
#include "sha256.h"

#include <kvsys/atomicwrite.h>
#include <kvsys/file.h>
#include <kvsys/utf8path.h>

#include <algorithm>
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
constexpr std::uintmax_t signatureLimit = 4096;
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

// catalogs/<sha256>.json with its signature beside it.
Status storeCatalogue(const fs::path& feedDirectory, const std::string& sha256, std::string_view text,
                      std::string_view signature)
{
    const fs::path file = feedDirectory / pathFromUtf8(kvfeed::cataloguePath(sha256));
    fs::path signatureFile = file;
    signatureFile += ".minisig";
    return kvsys::writeFilesAtomically({{file, text}, {signatureFile, signature}});
}

// A catalogue published before catalogues were content-addressed is kept under its hash like the others, so that
// a cache still serving it finds what it names for as long.
Status adoptEarlierCatalogue(const fs::path& feedDirectory, const kvsig::SecretKey& key)
{
    const auto text = kvsys::readSmallFile(feedDirectory / "catalog.json", catalogueLimit);
    const auto signature = kvsys::readSmallFile(feedDirectory / "catalog.json.minisig", signatureLimit);
    if (!text || !signature) {
        return {};
    }
    const std::string sha256 = kvfeed::sha256Hex(*text);
    std::error_code ec;
    if (fs::exists(feedDirectory / pathFromUtf8(kvfeed::cataloguePath(sha256)), ec)
        || !kvsig::verify(kvsig::publicKeyOf(key), *text, *signature)) {
        return {};
    }
    return storeCatalogue(feedDirectory, sha256, *text, *signature);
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
    const std::string sha256 = kvfeed::sha256Hex(text);
    const std::string signature = kvsig::sign(key, text, kvfeed::cataloguePointerComment(sha256, serial));

    if (const Status adopted = adoptEarlierCatalogue(feedDirectory, key); !adopted) {
        return adopted;
    }
    // A reader, or a sync tool that copies in this order, meets only signatures whose catalogue is already there:
    // the immutable files first, then the index, catalog.json, and the signature that names them last.
    if (const Status written = storeCatalogue(feedDirectory, sha256, text, signature); !written) {
        return written;
    }
    const StoredCatalogues stored = readStoredCatalogues(feedDirectory);
    const std::vector<StoredCatalogue> retained
        = retainedCatalogues(stored.catalogues, fs::file_time_type::clock::now());
    const std::string index = catalogueIndexText(retained);
    if (const Status written = kvsys::writeFilesAtomically({{feedDirectory / "catalogs" / "index.json", index},
                                                            {feedDirectory / "catalog.json", text},
                                                            {feedDirectory / "catalog.json.minisig", signature}});
        !written) {
        return written;
    }
    if (stored.complete) {
        pruneFeed(feedDirectory, retained);
    }
    return serial;
}

} // namespace kvpublish
