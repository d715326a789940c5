/*
 * Carries out the kvpublish commands: making a key pair, adding, removing and re-signing versions
 * in a feed, and verifying one. The commands that change a feed take its lock before they load the
 * catalogue and keep it until the new catalogue is published, so what they read stays what they
 * replace. Checks on arguments, key and source come before any chunk or manifest is stored, and
 * the catalogue is published last, once the files it names are in place. Helpers return a Status
 * or Result, and the first failure goes back to the caller unchanged.
 */
#include "commands.h"

#include "addprogress.h"
#include "catalogue.h"
#include "feedlock.h"
#include "feedreader.h"
#include "feedverifier.h"
#include "jsonparse.h"
#include "kvupd.h"
#include "manifestbuilder.h"
#include "minisign.h"
#include "sha256.h"
#include "sourcetree.h"

#include <kvsys/atomicwrite.h>
#include <kvsys/file.h>
#include <kvsys/progresstext.h>
#include <kvsys/timetext.h>
#include <kvsys/utf8path.h>

#include <algorithm>
#include <iostream>
#include <system_error>

namespace kvpublish {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using kvsys::Errc;
using kvsys::pathFromUtf8;
using kvsys::pathToUtf8;
using kvsys::Result;
using kvsys::Status;
using kvsys::UtcSeconds;

namespace {

// In bytes, for public and secret key files alike.
constexpr std::uintmax_t keyFileLimit = 4096;
constexpr std::uintmax_t changelogLimit = 1024 * 1024;

// The base64 line of a public key, or a file holding it (a minisign.pub).
Result<kvsig::PublicKey> loadPublicKey(const std::string& given)
{
    // The argument is tried as a key first and as a path only when that fails. The reason from
    // this first try is kept, because the user may have mistyped a key rather than named a file.
    std::string reason;
    if (const auto key = kvsig::parsePublicKey(given, &reason)) {
        return *key;
    }
    const auto text = kvsys::readSmallFile(pathFromUtf8(given), keyFileLimit);
    if (!text) {
        return {Errc::Invalid, "the public key is neither a key (" + reason + ") nor a readable key file"};
    }
    // A second parse, now of the file's text, overwrites the reason, so the message below speaks
    // of the file and not of its path.
    const auto key = kvsig::parsePublicKey(*text, &reason);
    if (!key) {
        return {Errc::Invalid, "the public key file " + given + " cannot be used: " + reason};
    }
    return *key;
}

// A read failure keeps the code of the read, while a file that was read but does not parse is
// Invalid.
Result<kvsig::SecretKey> loadKey(const std::string& keyFile)
{
    const auto text = kvsys::readSmallFile(pathFromUtf8(keyFile), keyFileLimit);
    if (!text) {
        return {text.status().code, "the key cannot be used: " + text.status().message};
    }
    std::string reason;
    const auto key = kvsig::parseSecretKey(*text, &reason);
    if (!key) {
        return {Errc::Invalid, "the key " + keyFile + " cannot be used: " + reason};
    }
    return *key;
}

// The version becomes a catalogue key and part of the manifest's file name, so only one spelling
// is accepted: it is parsed, written back by String() and compared with the input.
Status checkVersion(const std::string& version)
{
    const SemanticVersion parsed(version);
    if (!parsed.isValid()) {
        return {Errc::Invalid, "\"" + version + "\" is not a version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])"};
    }
    if (parsed.String() != version) {
        return {Errc::Invalid, "\"" + version + "\" is not written canonically; use \"" + parsed.String() + "\""};
    }
    return {};
}

// Versions that differ only in build metadata order the same, and a launcher could not tell them apart.
Status checkNoEqualVersion(const json& versions, const std::string& version)
{
    // The very same key is let through, so adding a version again replaces its entry. With 1.2.0+a
    // in the feed, adding 1.2.0+b is refused but adding 1.2.0+a once more passes.
    for (const auto& item : versions.items()) {
        if (item.key() != version && SemanticVersion(item.key()) == SemanticVersion(version)) {
            return {Errc::Invalid,
                    "the feed already has " + item.key() + ", which orders the same as " + version
                        + " (build metadata is ignored)"};
        }
    }
    return {};
}

// Starts from three empty lists and overwrites those the file gives, so the result holds all three
// members whatever the file leaves out. A file with only {"fixes": ["x"]} gives empty features and
// changes, and fixes with one text.
Result<json> loadChangelog(const std::optional<std::string>& file)
{
    json changelog = {{"features", json::array()}, {"changes", json::array()}, {"fixes", json::array()}};
    if (!file) {
        return changelog;
    }
    const auto text = kvsys::readSmallFile(pathFromUtf8(*file), changelogLimit);
    if (!text) {
        return {text.status().code, "the change list cannot be read: " + text.status().message};
    }
    const auto given = kvfeed::parseJson<json>(*text);
    if (!given) {
        return {Errc::Invalid, "the change list " + *file + " is refused: " + given.status().message};
    }
    if (!given->is_object()) {
        return {Errc::Invalid, "the change list " + *file + " is not a JSON object"};
    }
    for (const auto& item : given->items()) {
        // The defaults double as the list of known names, so a new section needs only another
        // empty list above and a word in this message.
        if (!changelog.contains(item.key())) {
            return {Errc::Invalid,
                    "the change list has an unknown member \"" + item.key()
                        + "\" (features, changes and fixes are known)"};
        }
        const json& list = item.value();
        // The array test is needed: iterating a plain JSON string visits the string itself, so
        // "fixes": "x" would otherwise count as a list of texts. An empty list passes.
        const bool allText
            = list.is_array() && std::all_of(list.begin(), list.end(), [](const json& v) { return v.is_string(); });
        if (!allText) {
            return {Errc::Invalid, "the change list's \"" + item.key() + "\" is not a list of texts"};
        }
        changelog[item.key()] = list;
    }
    return changelog;
}

// The JSON library's dump throws on invalid UTF-8 with its default settings, so a trial dump
// serves as the test and its text is thrown away.
bool isUtf8(const std::string& text)
{
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// The name goes into the catalogue entry and the executables into the manifest plan. Testing them
// up front turns a bad byte into a status that names the option, not an exception while JSON is
// being written.
Status checkTexts(const Command& command)
{
    if (command.name && !isUtf8(*command.name)) {
        return {Errc::Invalid, "the name is not valid UTF-8"};
    }
    for (const auto& [name, path] : command.executables) {
        if (!isUtf8(name) || !isUtf8(path)) {
            return {Errc::Invalid, "an --exec definition is not valid UTF-8"};
        }
    }
    return {};
}

// Paths are compared as exact text with SourceFile::path, so an --exec path must be spelled just
// as the source listing spells it.
Status checkExecutables(const std::map<std::string, std::string>& executables, const std::vector<SourceFile>& files)
{
    for (const auto& [name, path] : executables) {
        // Captured by name: clang before 16 cannot capture a structured binding.
        const bool listed = std::any_of(files.begin(), files.end(),
                                        [&target = path](const SourceFile& file) { return file.path == target; });
        if (!listed) {
            return {Errc::Invalid, "--exec " + name + "=" + path + " names no file of the source"};
        }
    }
    return {};
}

// A feed is public: the secret key must never become one of its files.
Status checkKeyNotPublished(const std::string& keyFile, const std::vector<SourceFile>& files)
{
    for (const auto& file : files) {
        std::error_code ec;
        // Compares the files themselves and not their path texts, so a key reached through a
        // symbolic link, a hard link or another spelling of the path is found too.
        if (fs::equivalent(file.location, pathFromUtf8(keyFile), ec)) {
            return {Errc::Invalid,
                    "the secret key " + keyFile + " lies inside the source as " + file.path + "; it is not published"};
        }
    }
    return {};
}

// Must run before lockFeed, which creates the directory: a mistyped path would otherwise leave a
// new, empty feed directory behind. The path as the user gave it is passed along for the message
// only.
Status checkFeedExists(const fs::path& feed, const std::string& given)
{
    std::error_code ec;
    if (!fs::exists(feed / "catalog.json", ec)) {
        return {Errc::NotFound, "there is no feed in " + given + " (no catalog.json)"};
    }
    return {};
}

// The statistics may be null, as for a removal, which stores no chunks; the line then ends after
// the serial, as in "removed 1.2.0 (serial 8)".
void printSummary(const std::string& action, const std::string& version, std::uint64_t serial,
                  const ChunkStatistics* chunks)
{
    std::cout << action << " " << version << " (serial " << serial << ")";
    if (chunks) {
        std::cout << ": " << chunks->chunks << " chunks, " << chunks->written << " new ("
                  << kvsys::formatBytes(chunks->writtenBytes) << " written), " << chunks->reused << " reused ("
                  << kvsys::formatBytes(chunks->reusedBytes) << ")";
    }
    std::cout << "\n";
}

// An existing feed, its catalogue read under its lock, which is held as long as this lives.
struct OpenedFeed
{
    kvsig::SecretKey key;
    fs::path directory;
    FeedLock lock;
    json catalogue;
};

// The order matters: the key is read first so that a bad key fails before the feed is touched,
// existence is tested before the lock creates anything, and the catalogue is loaded only under the
// lock, so no other publisher can change it in between.
Result<OpenedFeed> openExistingFeed(const Command& command)
{
    auto key = loadKey(command.keyFile);
    if (!key) {
        return key.status();
    }
    const fs::path feed = pathFromUtf8(command.feedDirectory);
    if (Status exists = checkFeedExists(feed, command.feedDirectory); !exists) {
        return exists;
    }
    auto lock = lockFeed(feed);
    if (!lock) {
        return lock.status();
    }
    auto catalogue = loadCatalogue(feed);
    if (!catalogue) {
        return catalogue.status();
    }
    // The lock moves into the result, so it stays held until the caller's OpenedFeed goes out of
    // scope.
    return OpenedFeed{std::move(*key), feed, std::move(*lock), std::move(*catalogue)};
}

// What add takes from outside the feed, read and checked before the feed is touched.
struct AddInputs
{
    kvsig::SecretKey key;
    json changelog;
    std::optional<UtcSeconds> expires;
};

// Two levels of absence: a failed Result means the text is not a time, while a good Result with an
// empty optional means that no expiry was asked for.
Result<std::optional<UtcSeconds>> parseExpiry(const std::optional<std::string>& text)
{
    if (!text) {
        return std::optional<UtcSeconds>();
    }
    const std::optional<UtcSeconds> expires = kvsys::parseRfc3339(*text);
    if (!expires) {
        return {Errc::Invalid, "\"" + *text + "\" is not an RFC 3339 time (2027-06-30T00:00:00Z)"};
    }
    // A time already reached, the present second included, is only warned about; the command goes
    // on and uses it.
    if (*expires <= kvsys::nowUtc()) {
        std::cerr << "kvpublish: warning: the catalogue expires in the past (" << kvsys::formatRfc3339(*expires)
                  << "); the library will refuse it\n";
    }
    return expires;
}

// Checks the plain texts first, then reads the key and the change list, and stops at the first
// failure. It never looks at the feed, so it needs no lock.
Result<AddInputs> validateAdd(const Command& command)
{
    if (Status version = checkVersion(command.version); !version) {
        return version;
    }
    // A missing date is fine here; publishVersion fills in today's date in UTC.
    if (command.date && !kvsys::isCalendarDate(*command.date)) {
        return {Errc::Invalid, "\"" + *command.date + "\" is not a date (YYYY-MM-DD)"};
    }
    if (Status texts = checkTexts(command); !texts) {
        return texts;
    }
    auto expires = parseExpiry(command.expires);
    if (!expires) {
        return expires.status();
    }
    auto key = loadKey(command.keyFile);
    if (!key) {
        return key.status();
    }
    auto changelog = loadChangelog(command.changelogFile);
    if (!changelog) {
        return changelog.status();
    }
    return AddInputs{std::move(*key), std::move(*changelog), *expires};
}

// The files of the version, refused when the feed could not carry them.
Result<std::vector<SourceFile>> collectAddSources(const Command& command, const fs::path& feed)
{
    auto files = collectSourceFiles(pathFromUtf8(command.sourceDirectory), feed);
    if (!files) {
        return files;
    }
    if (files->empty()) {
        return {Errc::Invalid, "the source " + command.sourceDirectory + " holds no files"};
    }
    // Both checks need the collected list, since they compare against the files that would really
    // be published.
    if (Status executables = checkExecutables(command.executables, *files); !executables) {
        return executables;
    }
    if (Status unpublished = checkKeyNotPublished(command.keyFile, *files); !unpublished) {
        return unpublished;
    }
    return files;
}

// A manifest written into the feed, as the catalogue pins it.
struct StoredManifest
{
    std::string path;
    std::size_t size = 0;
    std::string sha256;
};

// Stores the chunks and the manifest under a name of its own content, so a manifest is never replaced in place and
// catalogues a cache still holds keep resolving.
Result<StoredManifest> storeManifest(const fs::path& feed, const Command& command, const std::vector<SourceFile>& files,
                                     ChunkStatistics& statistics)
{
    // There may be no progress display, in which case chunking gets an empty observer.
    auto progress = AddProgress::onTerminal(command.version, files);
    const auto manifest = buildManifest(feed, files, ManifestPlan{command.version, command.executables}, statistics,
                                        progress ? progress->observer() : ChunkingProgress());
    // Ends the display before an error or the summary is printed.
    progress.reset();
    if (!manifest) {
        return manifest.status();
    }
    // The final newline belongs to the stored file, so it is part of the text that is hashed and
    // counted. The verifier compares exact bytes, so size, hash and file must all come from this
    // one string.
    const std::string text = manifest->dump(2) + "\n";
    const std::string sha256 = kvfeed::sha256Hex(text);
    // The name carries the first 16 hex digits of the hash: version 1.2.0 with a hash starting
    // 0123456789abcdef is stored as manifests/1.2.0-0123456789abcdef.json. The full hash goes into
    // the catalogue entry.
    StoredManifest stored{"manifests/" + command.version + "-" + sha256.substr(0, 16) + ".json", text.size(), sha256};
    const fs::path file = feed / pathFromUtf8(stored.path);
    // Adding unchanged content again finds its manifest in place and writes nothing. The file's
    // full hash is compared, so a damaged file under the same name is written anew.
    if (kvfeed::sha256FileHex(file) == sha256) {
        return stored;
    }
    if (Status written = kvsys::writeFileAtomically(file, text); !written) {
        return written;
    }
    return stored;
}

// Enters the version into the catalogue and publishes it; the new serial.
Result<std::uint64_t> publishVersion(const fs::path& feed, const Command& command, const AddInputs& inputs,
                                     const StoredManifest& manifest, json& catalogue)
{
    // The entry is built in memory and becomes visible only through publishCatalogue. The manifest
    // is on disk by then, so the new catalogue does not name a file that has yet to be written.
    json entry = json{{"date", command.date.value_or(kvsys::todayUtcDate())},
                      {"changelog", inputs.changelog},
                      {"manifest", manifest.path},
                      {"manifest_size", manifest.size},
                      {"manifest_sha256", manifest.sha256}};
    // A version without --name has no display name at all: the launcher shows it without a suffix.
    if (command.name) {
        entry["name"] = *command.name;
    }
    // Replaces an existing entry of this version as a whole, so a display name given earlier is
    // gone when --name is left out this time.
    catalogue["versions"][command.version] = std::move(entry);
    return publishCatalogue(feed, catalogue, inputs.key, inputs.expires);
}

} // namespace

// Writes the base name plus .key and .pub, and refuses when either exists, since overwriting a
// secret key would lose it for good.
Status runKeygen(const Command& command)
{
    const fs::path secretFile = pathFromUtf8(command.keyBaseName + ".key");
    const fs::path publicFile = pathFromUtf8(command.keyBaseName + ".pub");
    std::error_code ec;
    if (fs::exists(secretFile, ec) || fs::exists(publicFile, ec)) {
        return {Errc::Invalid,
                "a key file " + command.keyBaseName + ".key or .pub is already there; it is not overwritten"};
    }
    const kvsig::KeyPair pair = kvsig::generateKeyPair();
    // The secret file is created with owner-only access; the public one below uses the default
    // mode.
    if (Status written
        = kvsys::writeFileAtomically(secretFile, kvsig::secretKeyFileText(pair.secretKey), kvsys::FileMode::OwnerOnly);
        !written) {
        return written;
    }
    if (Status written = kvsys::writeFileAtomically(publicFile, kvsig::publicKeyFileText(pair.publicKey)); !written) {
        // Without this removal the lone .key file would make the next attempt fail the existence
        // test above.
        fs::remove(secretFile, ec);
        return written;
    }
    std::cout << "public key: " << kvsig::publicKeyBase64(pair.publicKey) << "\n";
    return {};
}

// Arguments and source are checked before lockFeed, so a refusal there does not even create the
// feed directory. From the lock on, the steps run load, compare, store, publish; a failure before
// the last step leaves the published catalogue as it was.
Status runAdd(const Command& command)
{
    const auto inputs = validateAdd(command);
    if (!inputs) {
        return inputs.status();
    }
    const fs::path feed = pathFromUtf8(command.feedDirectory);
    const auto files = collectAddSources(command, feed);
    if (!files) {
        return files.status();
    }
    // Not used again by name, but it has to live to the end of the function: the lock is released
    // when it is destroyed.
    const auto lock = lockFeed(feed);
    if (!lock) {
        return lock.status();
    }
    auto catalogue = loadCatalogue(feed);
    if (!catalogue) {
        return catalogue.status();
    }
    // Comes before storeManifest so that a refused version leaves no chunks or manifest in the
    // feed.
    if (Status distinct = checkNoEqualVersion((*catalogue)["versions"], command.version); !distinct) {
        return distinct;
    }
    ChunkStatistics statistics;
    const auto manifest = storeManifest(feed, command, *files, statistics);
    if (!manifest) {
        return manifest.status();
    }
    const auto serial = publishVersion(feed, command, *inputs, *manifest, *catalogue);
    if (!serial) {
        return serial.status();
    }
    printSummary("added", command.version, *serial, &statistics);
    return {};
}

// Takes the entry out of the catalogue and publishes the result; the function itself deletes no
// manifest or chunk file.
Status runRemove(const Command& command)
{
    auto feed = openExistingFeed(command);
    if (!feed) {
        return feed.status();
    }
    json& versions = feed->catalogue["versions"];
    // Tested first, so an unknown version is reported and nothing is published.
    if (!versions.contains(command.version)) {
        return {Errc::NotFound, "the feed has no version " + command.version};
    }
    versions.erase(command.version);
    // No expiry is passed, just as when add runs without --expires.
    const auto serial = publishCatalogue(feed->directory, feed->catalogue, feed->key, std::nullopt);
    if (!serial) {
        return serial.status();
    }
    printSummary("removed", command.version, *serial, nullptr);
    return {};
}

// Publishes the catalogue again with its versions as loaded, which gives it a new signature and
// serial.
Status runSign(const Command& command)
{
    const auto feed = openExistingFeed(command);
    if (!feed) {
        return feed.status();
    }
    const auto serial = publishCatalogue(feed->directory, feed->catalogue, feed->key, std::nullopt);
    if (!serial) {
        return serial.status();
    }
    std::cout << "signed (serial " << *serial << ")\n";
    return {};
}

// Takes no lock, needs only the public key and leaves the feed unchanged. Warnings do not make it
// fail; a single fault does.
Status runVerify(const Command& command)
{
    const auto key = loadPublicKey(command.publicKey);
    if (!key) {
        return key.status();
    }
    const auto reader = FeedReader::open(command.feedLocation);
    if (!reader) {
        return reader.status();
    }
    FeedVerifier verifier(*reader, *key, command.deep);
    verifier.run();
    for (const auto& warning : verifier.warnings()) {
        std::cerr << "warning: " << warning << "\n";
    }
    for (const auto& fault : verifier.faults()) {
        std::cerr << "fault: " << fault << "\n";
    }
    // Printed on standard output whatever the outcome, so the counts are there even when the
    // status is a failure.
    std::cout << verifier.summary();
    if (!verifier.faults().empty()) {
        const std::size_t count = verifier.faults().size();
        return {Errc::Invalid,
                "the feed is not whole (" + std::to_string(count) + (count == 1 ? " fault)" : " faults)")};
    }
    return {};
}

} // namespace kvpublish
