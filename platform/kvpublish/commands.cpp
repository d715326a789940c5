#include "commands.h"

#include "catalogue.h"
#include "feedlock.h"
#include "fileio.h"
#include "jsonparse.h"
#include "kvupd.h"
#include "manifestbuilder.h"
#include "minisign.h"
#include "sha256.h"
#include "sourcetree.h"

#include <algorithm>
#include <iostream>
#include <system_error>

namespace kvpublish {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr std::uintmax_t keyFileLimit = 4096;
constexpr std::uintmax_t changelogLimit = 1024 * 1024;

Result<kvsig::SecretKey> loadKey(const std::string& keyFile)
{
    const auto text = readSmallFile(pathFromUtf8(keyFile), keyFileLimit);
    if (!text) {
        return Result<kvsig::SecretKey>::failure("the key cannot be used: " + text.error);
    }
    std::string reason;
    const auto key = kvsig::parseSecretKey(*text.value, &reason);
    if (!key) {
        return Result<kvsig::SecretKey>::failure("the key " + keyFile + " cannot be used: " + reason);
    }
    return Result<kvsig::SecretKey>::success(*key);
}

Error checkVersion(const std::string& version)
{
    const SemanticVersion parsed(version);
    if (!parsed.isValid()) {
        return "\"" + version + "\" is not a version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD])";
    }
    if (parsed.String() != version) {
        return "\"" + version + "\" is not written canonically; use \"" + parsed.String() + "\"";
    }
    return std::nullopt;
}

// Versions that differ only in build metadata order the same, and a launcher could not tell them apart.
Error checkNoEqualVersion(const json& versions, const std::string& version)
{
    for (const auto& item : versions.items()) {
        if (item.key() != version && SemanticVersion(item.key()) == SemanticVersion(version)) {
            return "the feed already has " + item.key() + ", which orders the same as " + version
                + " (build metadata is ignored)";
        }
    }
    return std::nullopt;
}

Result<json> loadChangelog(const std::optional<std::string>& file)
{
    json changelog = {{"features", json::array()}, {"changes", json::array()}, {"fixes", json::array()}};
    if (!file) {
        return Result<json>::success(std::move(changelog));
    }
    const auto text = readSmallFile(pathFromUtf8(*file), changelogLimit);
    if (!text) {
        return Result<json>::failure("the change list cannot be read: " + text.error);
    }
    std::string error;
    const std::optional<json> given = kvfeed::parseJson<json>(*text.value, &error);
    if (!given) {
        return Result<json>::failure("the change list " + *file + " is refused: " + error);
    }
    if (!given->is_object()) {
        return Result<json>::failure("the change list " + *file + " is not a JSON object");
    }
    for (const auto& item : given->items()) {
        if (!changelog.contains(item.key())) {
            return Result<json>::failure("the change list has an unknown member \"" + item.key()
                                         + "\" (features, changes and fixes are known)");
        }
        const json& list = item.value();
        const bool allText
            = list.is_array() && std::all_of(list.begin(), list.end(), [](const json& v) { return v.is_string(); });
        if (!allText) {
            return Result<json>::failure("the change list's \"" + item.key() + "\" is not a list of texts");
        }
        changelog[item.key()] = list;
    }
    return Result<json>::success(std::move(changelog));
}

bool isUtf8(const std::string& text)
{
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

Error checkTexts(const Command& command)
{
    if (command.name && !isUtf8(*command.name)) {
        return "the name is not valid UTF-8";
    }
    for (const auto& [name, path] : command.executables) {
        if (!isUtf8(name) || !isUtf8(path)) {
            return "an --exec definition is not valid UTF-8";
        }
    }
    return std::nullopt;
}

Error checkExecutables(const std::map<std::string, std::string>& executables, const std::vector<SourceFile>& files)
{
    for (const auto& [name, path] : executables) {
        const bool listed
            = std::any_of(files.begin(), files.end(), [&](const SourceFile& file) { return file.path == path; });
        if (!listed) {
            return "--exec " + name + "=" + path + " names no file of the source";
        }
    }
    return std::nullopt;
}

// A feed is public: the secret key must never become one of its files.
Error checkKeyNotPublished(const std::string& keyFile, const std::vector<SourceFile>& files)
{
    for (const auto& file : files) {
        std::error_code ec;
        if (fs::equivalent(file.location, pathFromUtf8(keyFile), ec)) {
            return "the secret key " + keyFile + " lies inside the source as " + file.path + "; it is not published";
        }
    }
    return std::nullopt;
}

Error checkFeedExists(const fs::path& feed, const std::string& given)
{
    std::error_code ec;
    if (!fs::exists(feed / "catalog.json", ec)) {
        return "there is no feed in " + given + " (no catalog.json)";
    }
    return std::nullopt;
}

// A version whose manifest changes is first taken out of the catalogue, so that neither a reader nor a killed run
// ever meets a catalogue that pins the manifest about to be replaced.
Error withdrawIfChanged(const fs::path& feed, json& catalogue, const std::string& version,
                        const std::string& newManifestSha256, const kvsig::SecretKey& key,
                        std::optional<UtcSeconds> expires)
{
    const json& versions = catalogue["versions"];
    if (!versions.contains(version)) {
        return std::nullopt;
    }
    const json& entry = versions[version];
    if (entry.is_object() && entry.contains("manifest_sha256") && entry["manifest_sha256"] == newManifestSha256) {
        return std::nullopt;
    }
    json without = catalogue;
    without["versions"].erase(version);
    const auto serial = publishCatalogue(feed, std::move(without), key, expires);
    if (!serial) {
        return serial.error;
    }
    catalogue["serial"] = *serial.value;
    return std::nullopt;
}

void printSummary(const std::string& action, const std::string& version, std::uint64_t serial,
                  const ChunkStatistics* chunks)
{
    std::cout << action << " " << version << " (serial " << serial << ")";
    if (chunks) {
        std::cout << ": " << chunks->chunks << " chunks, " << chunks->written << " new (" << chunks->writtenBytes
                  << " bytes written)";
    }
    std::cout << "\n";
}

// An existing feed, its catalogue read under its lock, which is held as long as this lives.
struct OpenedFeed
{
    kvsig::SecretKey key;
    fs::path directory;
    std::unique_ptr<FeedLock> lock;
    json catalogue;
};

Result<OpenedFeed> openExistingFeed(const Command& command)
{
    auto key = loadKey(command.keyFile);
    if (!key) {
        return Result<OpenedFeed>::failure(key.error);
    }
    const fs::path feed = pathFromUtf8(command.feedDirectory);
    if (auto error = checkFeedExists(feed, command.feedDirectory)) {
        return Result<OpenedFeed>::failure(*error);
    }
    auto lock = FeedLock::acquire(feed);
    if (!lock) {
        return Result<OpenedFeed>::failure(lock.error);
    }
    auto catalogue = loadCatalogue(feed);
    if (!catalogue) {
        return Result<OpenedFeed>::failure(catalogue.error);
    }
    return Result<OpenedFeed>::success(
        OpenedFeed{std::move(*key.value), feed, std::move(*lock.value), std::move(*catalogue.value)});
}

} // namespace

Error runKeygen(const Command& command)
{
    const fs::path secretFile = pathFromUtf8(command.keyBaseName + ".key");
    const fs::path publicFile = pathFromUtf8(command.keyBaseName + ".pub");
    std::error_code ec;
    if (fs::exists(secretFile, ec) || fs::exists(publicFile, ec)) {
        return "a key file " + command.keyBaseName + ".key or .pub is already there; it is not overwritten";
    }
    const kvsig::KeyPair pair = kvsig::generateKeyPair();
    if (auto error = writeFileAtomically(secretFile, kvsig::secretKeyFileText(pair.secretKey), FileAccess::OwnerOnly)) {
        return error;
    }
    if (auto error = writeFileAtomically(publicFile, kvsig::publicKeyFileText(pair.publicKey))) {
        fs::remove(secretFile, ec);
        return error;
    }
    std::cout << "public key: " << kvsig::publicKeyBase64(pair.publicKey) << "\n";
    return std::nullopt;
}

Error runAdd(const Command& command)
{
    if (auto error = checkVersion(command.version)) {
        return error;
    }
    if (command.date && !isCalendarDate(*command.date)) {
        return "\"" + *command.date + "\" is not a date (YYYY-MM-DD)";
    }
    if (auto error = checkTexts(command)) {
        return error;
    }
    std::optional<UtcSeconds> expires;
    if (command.expires) {
        expires = parseRfc3339(*command.expires);
        if (!expires) {
            return "\"" + *command.expires + "\" is not an RFC 3339 time (2027-06-30T00:00:00Z)";
        }
        if (*expires <= nowUtc()) {
            std::cerr << "kvpublish: warning: the catalogue expires in the past (" << formatRfc3339(*expires)
                      << "); the library will refuse it\n";
        }
    }
    const auto key = loadKey(command.keyFile);
    if (!key) {
        return key.error;
    }
    const auto changelog = loadChangelog(command.changelogFile);
    if (!changelog) {
        return changelog.error;
    }
    const fs::path feed = pathFromUtf8(command.feedDirectory);
    const auto files = collectSourceFiles(pathFromUtf8(command.sourceDirectory), feed);
    if (!files) {
        return files.error;
    }
    if (files.value->empty()) {
        return "the source " + command.sourceDirectory + " holds no files";
    }
    if (auto error = checkExecutables(command.executables, *files.value)) {
        return error;
    }
    if (auto error = checkKeyNotPublished(command.keyFile, *files.value)) {
        return error;
    }
    const auto lock = FeedLock::acquire(feed);
    if (!lock) {
        return lock.error;
    }
    auto catalogue = loadCatalogue(feed);
    if (!catalogue) {
        return catalogue.error;
    }
    if (auto error = checkNoEqualVersion((*catalogue.value)["versions"], command.version)) {
        return error;
    }

    ChunkStatistics statistics;
    const auto manifest
        = buildManifest(feed, *files.value, ManifestPlan{command.version, command.executables}, statistics);
    if (!manifest) {
        return manifest.error;
    }
    const std::string manifestText = manifest.value->dump(2) + "\n";
    const std::string manifestSha256 = kvfeed::sha256Hex(manifestText);
    const std::string manifestPath = "manifests/" + command.version + ".json";
    if (auto error = withdrawIfChanged(feed, *catalogue.value, command.version, manifestSha256, *key.value, expires)) {
        return error;
    }
    std::error_code ec;
    fs::create_directories(feed / "manifests", ec);
    if (ec) {
        return "cannot create " + pathToUtf8(feed / "manifests") + ": " + ec.message();
    }
    if (auto error = writeFileAtomically(feed / pathFromUtf8(manifestPath), manifestText)) {
        return error;
    }
    syncDirectory(feed / "manifests");

    json& versions = (*catalogue.value)["versions"];
    json entry = json{{"date", command.date.value_or(todayUtcDate())},
                      {"changelog", *changelog.value},
                      {"manifest", manifestPath},
                      {"manifest_size", manifestText.size()},
                      {"manifest_sha256", manifestSha256}};
    // A version without --name has no display name at all: the launcher shows it without a suffix.
    if (command.name) {
        entry["name"] = *command.name;
    }
    versions[command.version] = std::move(entry);
    const auto serial = publishCatalogue(feed, *catalogue.value, *key.value, expires);
    if (!serial) {
        return serial.error;
    }
    pruneFeed(feed, *catalogue.value);
    printSummary("added", command.version, *serial.value, &statistics);
    return std::nullopt;
}

Error runRemove(const Command& command)
{
    auto feed = openExistingFeed(command);
    if (!feed) {
        return feed.error;
    }
    json& versions = feed.value->catalogue["versions"];
    if (!versions.contains(command.version)) {
        return "the feed has no version " + command.version;
    }
    versions.erase(command.version);
    const auto serial = publishCatalogue(feed.value->directory, feed.value->catalogue, feed.value->key, std::nullopt);
    if (!serial) {
        return serial.error;
    }
    pruneFeed(feed.value->directory, feed.value->catalogue);
    printSummary("removed", command.version, *serial.value, nullptr);
    return std::nullopt;
}

Error runSign(const Command& command)
{
    const auto feed = openExistingFeed(command);
    if (!feed) {
        return feed.error;
    }
    const auto serial = publishCatalogue(feed.value->directory, feed.value->catalogue, feed.value->key, std::nullopt);
    if (!serial) {
        return serial.error;
    }
    std::cout << "signed (serial " << *serial.value << ")\n";
    return std::nullopt;
}

} // namespace kvpublish
