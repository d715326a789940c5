/*
 * Checks a published feed from its signature down to its chunks and gathers faults and warnings,
 * so one run can report many problems. run takes the current catalogue first, follows its versions
 * to manifests and chunks, and then does the same for the retained catalogues. The sets of checked
 * catalogues, manifests and chunks are shared by all these steps: they keep the same content from
 * being read again and give the summary its counts. Catalogue members are used only after
 * judgeCatalogue has accepted the bytes.
 */
#include "feedverifier.h"

#include "cataloguepointer.h"
#include "jsonparse.h"
#include "pathrules.h"
#include "sha256.h"
#include "src/catalogue.h"

#include <kvsys/timetext.h>

#include <chrono>
#include <ctime>

namespace kvpublish {

using json = nlohmann::json;

namespace {

constexpr std::uint64_t indexLimit = 1024 * 1024;
constexpr auto expiryWarning = std::chrono::days(30);

// The library's own judgement of a catalogue and its signature; no serial is remembered here. A time of 0 judges
// no expiry.
kvupd::Status judgeCatalogue(const std::string& bytes, const std::string& signature, const kvsig::PublicKey& key,
                             std::time_t now)
{
    return kvupd::verifyCatalogue(bytes, signature, key, {}, now).status();
}

// The hash in a path catalogs/<sha256>.json, or nothing.
std::optional<std::string> catalogueHashOf(const std::string& path)
{
    // "catalogs/" is 9 characters long and a SHA-256 in hex is 64, so the hash is cut from
    // position 9. Building the path again from it and comparing refuses another folder, another
    // ending or extra text.
    const std::string sha256 = path.size() > 9 + 64 ? path.substr(9, 64) : std::string();
    if (!kvfeed::isSha256Hex(sha256) || kvfeed::cataloguePath(sha256) != path) {
        return std::nullopt;
    }
    return sha256;
}

std::time_t now()
{
    return static_cast<std::time_t>(kvsys::nowUtc().time_since_epoch().count());
}

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

FeedVerifier::FeedVerifier(const FeedReader& feedReader, const kvsig::PublicKey& trustedKey, bool deepCheck)
    : reader(feedReader)
    , key(trustedKey)
    , deep(deepCheck)
{ }

void FeedVerifier::run()
{
    const std::optional<json> current = checkCurrentCatalogue();
    // Without a current catalogue there is nothing to follow, so the run ends with what was
    // recorded so far and the retained catalogues are not looked at.
    if (!current) {
        return;
    }
    checkExpiry(*current);
    checkVersions((*current)["versions"]);
    // Comes last, so that whatever the current catalogue shares with older ones is already marked
    // as checked.
    checkRetainedCatalogues();
}

// The catalogue a player takes: the one the signature names, or catalog.json when it names none.
std::optional<json> FeedVerifier::checkCurrentCatalogue()
{
    const auto signature = reader.read("catalog.json.minisig", kvupd::maxSignatureBytes);
    if (!signature) {
        fault("catalog.json.minisig cannot be read: " + signature.status().message);
        return std::nullopt;
    }
    // catalog.json is checked even when the signature names another path. A fault in it does not
    // end the check, since the named catalogue may still be good.
    std::optional<json> plain;
    if (const auto bytes = reader.read("catalog.json", kvupd::maxCatalogueBytes); !bytes) {
        fault("catalog.json cannot be read: " + bytes.status().message);
    } else if (const auto judged = judgeCatalogue(*bytes, *signature, key, now()); !judged) {
        fault("catalog.json with catalog.json.minisig: " + judged.message);
    } else {
        if (auto parsed = kvfeed::parseJson(*bytes)) {
            plain = std::move(*parsed);
        }
        // Marked by content, so the same catalogue listed in the index under its hash is not
        // checked again.
        checkedCatalogues.insert(kvfeed::sha256Hex(*bytes));
    }
    // A signature without a trusted comment is treated as an empty one. There are three outcomes:
    // a malformed pointer is a fault, no pointer is a warning, and a pointer is followed.
    const auto pointer = kvfeed::parseCataloguePointer(kvfeed::trustedCommentOf(*signature).value_or(""));
    if (!pointer) {
        fault("catalog.json.minisig: " + pointer.status().message);
        return plain;
    }
    if (!pointer->has_value()) {
        warn("catalog.json.minisig names no catalogue (signed by hand, or before catalogues were content-addressed): "
             "a cache may pair it with another catalog.json; kvpublish sign writes one that does");
        return plain;
    }
    const std::optional<json> pointed = checkPointedCatalogue(**pointer, *signature);
    // If the named catalogue fails, the plain one still serves, so its versions are checked all
    // the same.
    return pointed ? pointed : plain;
}

std::optional<json> FeedVerifier::checkPointedCatalogue(const kvfeed::CataloguePointer& pointer,
                                                        const std::string& signature)
{
    // Judged with the signature that came with catalog.json, because that signature is the one
    // naming this path.
    const auto bytes = checkCatalogueFile(pointer.path, pointer.sha256, signature, true);
    if (!bytes) {
        return std::nullopt;
    }
    auto parsed = kvfeed::parseJson(*bytes);
    if (!parsed) {
        return std::nullopt;
    }
    json& catalogue = *parsed;
    // The serial stands both in the catalogue and in the signature's pointer; 12 in one and 13 in
    // the other is a fault, and the catalogue is not used.
    if (catalogue["serial"].get<std::uint64_t>() != pointer.serial) {
        fault(pointer.path + " has serial " + catalogue["serial"].dump() + ", but the signature names serial "
              + std::to_string(pointer.serial));
        return std::nullopt;
    }
    // The signature kept beside it, for when this catalogue is no longer the current one.
    const auto beside = reader.read(pointer.path + ".minisig", kvupd::maxSignatureBytes);
    std::string reason;
    // A bad signature file here is a fault, but the catalogue has already passed with the main
    // signature, so it is still returned and its versions are checked.
    if (!beside) {
        fault(pointer.path + ".minisig cannot be read: " + beside.status().message);
    } else if (!kvsig::verify(key, *bytes, *beside, &reason)) {
        fault(pointer.path + ".minisig does not verify its catalogue: " + reason);
    }
    return catalogue;
}

// A content-addressed catalogue: there, of the hash in its name, and passing the library's checks with the
// signature given; its bytes. A retained catalogue has been replaced, so it is not judged by its expiry.
std::optional<std::string> FeedVerifier::checkCatalogueFile(const std::string& path, const std::string& sha256,
                                                            const std::string& signature, bool judgeExpiry)
{
    auto bytes = reader.read(path, kvupd::maxCatalogueBytes);
    if (!bytes) {
        fault(path + " cannot be read: " + bytes.status().message);
        return std::nullopt;
    }
    // Tested before the signature, so altered content is reported as a wrong hash.
    if (kvfeed::sha256Hex(*bytes) != sha256) {
        fault(path + " does not have the hash in its name");
        return std::nullopt;
    }
    if (const auto judged = judgeCatalogue(*bytes, signature, key, judgeExpiry ? now() : 0); !judged) {
        fault(path + ": " + judged.message);
        return std::nullopt;
    }
    // Reached only after all the checks, so the summary counts just the catalogues that passed.
    checkedCatalogues.insert(sha256);
    return std::move(*bytes);
}

// Also keeps the serial and expiry for the summary; a catalogue without "expires" leaves the
// expiry text empty.
void FeedVerifier::checkExpiry(const json& catalogue)
{
    currentSerial = catalogue["serial"].get<std::uint64_t>();
    const auto expires = catalogue.find("expires");
    if (expires == catalogue.end()) {
        return;
    }
    currentExpiry = expires->get<std::string>();
    const auto when = kvsys::parseRfc3339(currentExpiry);
    // An expiry 29 days ahead warns, one exactly 30 days ahead does not.
    if (when && *when - kvsys::nowUtc() < expiryWarning) {
        warn("the catalogue expires at " + currentExpiry + ", within 30 days; kvpublish sign renews it");
    }
}

void FeedVerifier::checkRetainedCatalogues()
{
    const auto text = reader.read("catalogs/index.json", indexLimit);
    if (!text) {
        // An index that cannot be read is only a warning, while one that is read but has the wrong
        // form is a fault.
        warn("catalogs/index.json cannot be read (" + text.status().message
             + "): the catalogues kept for caches are not checked");
        return;
    }
    const auto parsed = kvfeed::parseJson(*text);
    // A failed parse becomes a JSON null, which is no object, so one test covers both broken text
    // and a wrong form.
    const json index = parsed ? *parsed : json();
    if (!index.is_object() || !index.contains("catalogues") || !index["catalogues"].is_array()) {
        fault("catalogs/index.json is not an object with a list of catalogues");
        return;
    }
    for (const json& item : index["catalogues"]) {
        // An item that is not a string is turned into its JSON text so that the message can show
        // it; that text does not match the expected path and is refused below.
        const std::string path = item.is_string() ? item.get<std::string>() : item.dump();
        const auto sha256 = catalogueHashOf(path);
        if (!sha256) {
            fault("catalogs/index.json names \"" + path + "\", which is not catalogs/<sha256>.json");
            continue;
        }
        if (checkedCatalogues.count(*sha256)) {
            continue;
        }
        const auto signature = reader.read(path + ".minisig", kvupd::maxSignatureBytes);
        if (!signature) {
            fault(path + ".minisig cannot be read: " + signature.status().message);
            continue;
        }
        // Only manifests and chunks not yet seen cost a read here, so an older catalogue that
        // shares most of its content is quick to check.
        if (const auto bytes = checkCatalogueFile(path, *sha256, *signature, false)) {
            if (auto catalogue = kvfeed::parseJson(*bytes)) {
                checkVersions((*catalogue)["versions"]);
            }
        }
    }
}

void FeedVerifier::checkVersions(const json& versions)
{
    for (const auto& [version, entry] : versions.items()) {
        checkManifest(version, entry);
    }
}

void FeedVerifier::checkManifest(const std::string& version, const json& entry)
{
    // find on a value that is not an object gives end() and does not throw, so these lookups may
    // stand before the is_object test.
    const auto path = entry.find("manifest");
    const auto size = entry.find("manifest_size");
    const auto sha256 = entry.find("manifest_sha256");
    // Everything used below is tested here: an unsigned size rules out negative and fractional
    // numbers, and the path must pass checkFeedPath before it reaches the reader.
    const bool described = entry.is_object() && path != entry.end() && path->is_string() && size != entry.end()
        && size->is_number_unsigned() && sha256 != entry.end() && sha256->is_string()
        && kvfeed::isSha256Hex(sha256->get<std::string>()) && kvfeed::checkFeedPath(path->get<std::string>());
    if (!described) {
        fault("version " + version + " has no valid manifest, manifest_size and manifest_sha256");
        return;
    }
    const std::string file = path->get<std::string>();
    // The key joins path and hash. Catalogues that agree on a manifest have it checked once, but
    // the same path with another hash is checked again, since one file cannot match both.
    if (!checkedManifests.insert(file + " " + sha256->get<std::string>()).second) {
        return;
    }
    // The stated size is the read limit, so a longer file fails here and a shorter one in the
    // comparison below.
    const auto bytes = reader.read(file, size->get<std::uint64_t>());
    if (!bytes) {
        fault(file + " (version " + version + ") cannot be read: " + bytes.status().message);
        return;
    }
    if (bytes->size() != size->get<std::uint64_t>() || kvfeed::sha256Hex(*bytes) != sha256->get<std::string>()) {
        fault(file + " (version " + version + ") does not have the size and hash its catalogue gives");
        return;
    }
    const auto manifest = kvupd::parseManifest(*bytes, version);
    if (!manifest) {
        fault(file + " (version " + version + "): " + manifest.status().message);
        return;
    }
    for (const auto& listed : manifest->files) {
        for (const auto& chunk : listed.chunks) {
            checkChunk(chunk, version + " " + listed.path);
        }
    }
}

void FeedVerifier::checkChunk(const kvupd::ChunkRef& chunk, const std::string& where)
{
    // Files and versions may share a chunk; it is checked for the first place that lists it, and a
    // fault names only that place.
    if (!checkedChunks.insert(chunk.sha256).second) {
        return;
    }
    // Adds the size the manifest states, once per distinct chunk and before the check.
    chunkBytes += chunk.zsize;
    if (const auto checked = reader.checkChunk(chunk, deep); !checked) {
        fault(checked.message + " (" + where + ")");
    }
}

std::string FeedVerifier::summary() const
{
    std::string text = reader.location() + ": ";
    // A serial of 0 means that checkExpiry was not reached, so no catalogue was accepted as the
    // current one.
    text += currentSerial == 0 ? std::string("no verified catalogue") : "serial " + std::to_string(currentSerial);
    if (!currentExpiry.empty()) {
        text += ", expires " + currentExpiry;
    }
    text += "\n  checked " + plural(checkedCatalogues.size(), "catalogue", "catalogues") + ", "
        + plural(checkedManifests.size(), "manifest", "manifests") + ", "
        + plural(checkedChunks.size(), "chunk", "chunks") + " (" + std::to_string(chunkBytes) + " bytes, "
        + (deep ? "each decompressed and hashed" : "each for presence and size") + ")\n  ";
    // Warnings do not take away "whole": no faults and two warnings read "whole, 2 warnings".
    text += faultList.empty() ? std::string("whole") : plural(faultList.size(), "fault", "faults");
    if (!warningList.empty()) {
        text += ", " + plural(warningList.size(), "warning", "warnings");
    }
    return text + "\n";
}

} // namespace kvpublish
