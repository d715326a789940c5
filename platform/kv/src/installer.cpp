/*
 * Carries one installation from catalogue to committed state, and holds the steps at both ends:
 * fetching and checking the manifest first, moving the finished tree into place last. run() calls
 * the steps in a fixed order and stops at the first failure, and they pass their results on
 * through members such as manifestBytes, stagingDirectory and previous. The new tree grows under
 * the staging folder and becomes the installation only when apply() records it in the state; until
 * then the old one still counts. Work on many files goes to the shared pool, and waitIdle() must
 * return before its results are read.
 */
#include "installer.h"

#include <set>

#include <kvsys/atomicwrite.h>
#include <kvsys/file.h>
#include <kvsys/links.h>
#include <kvsys/randomhex.h>
#include <kvsys/utf8path.h>

#include "fsutil.h"
#include "pathrules.h"
#include "sha256.h"
#include "transfer.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace kvupd {

namespace {

// Bounds the size the catalogue may announce, checked before any download starts because the whole
// manifest is held in memory.
constexpr uint64_t maxManifestBytes = 256u * 1024 * 1024;
constexpr auto manifestTimeout = std::chrono::seconds(120);

// Changes only the bytes A to Z, whatever the locale, so multi-byte UTF-8 sequences pass through
// intact.
std::string asciiLower(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

// Both callbacks are kept as references, so the caller's objects must outlive this installer.
Installer::Installer(Updater& owner, std::string wantedVersion, const ProgressCallback& progress,
                     const StageCallback& stageChange)
    : updater(owner)
    , version(std::move(wantedVersion))
    , progressCallback(progress)
    , stageCallback(stageChange)
    , mirrors(owner.settings().feedUrls)
{ }

// Stages only move forward, also when a second pass assembles files again.
void Installer::stage(UPD_INSTALLATION_STAGE value)
{
    if (!stageCallback || static_cast<int>(value) <= lastStage) {
        return;
    }
    // Recorded before the call, so a callback that throws is not called a second time for the same
    // stage. What it throws is dropped: reporting must not break an installation.
    lastStage = static_cast<int>(value);
    try {
        stageCallback(value);
    } catch (...) { }
}

std::string Installer::chunkPath(const ChunkRef& chunk)
{
    // A hash starting "ab12" gives "chunks/ab/ab12....zst": the first two digits choose the
    // subdirectory.
    return "chunks/" + chunk.sha256.substr(0, 2) + "/" + chunk.sha256 + ".zst";
}

const std::string& Installer::feedBase() const
{
    // With every mirror set aside there is no preferred one, and the first in the list is used so
    // that there is still a base to return.
    return mirrors.base(mirrors.preferred().value_or(0));
}

Status Installer::run()
{
    stage(STAGE_PREPARING);
    auto catalogueResult = updater.obtainCatalogue();
    // The last verified catalogue stands in only for a feed that cannot be reached, never for one it refused.
    if (catalogueResult.feedStatus.code == UPDATER_DATA_ERROR) {
        return catalogueResult.feedStatus;
    }
    // A feed status that reports success without a catalogue would make run() return success with
    // nothing installed, so it is turned into an error here.
    if (!catalogueResult.catalogue) {
        return catalogueResult.feedStatus ? Status{UPDATER_DATA_ERROR, "no verified catalogue is available"}
                                          : catalogueResult.feedStatus;
    }
    const Catalogue& catalogue = *catalogueResult.catalogue;
    if (auto status = prepare(catalogue); !status) {
        return status;
    }
    // Must come before this run's staging directory exists: it lists everything in the staging
    // folder, and removeLeftovers() would later delete our own directory with the rest.
    findLeftovers();
    if (auto status = plan(); !status) {
        return status;
    }
    auto status = createStagingDirectories();
    if (status) {
        reuseWholeFiles();
        status = buildFiles(filesToAssemble());
        // Runs whether or not buildFiles() succeeded; the leftovers have been offered to
        // reuseWholeFiles() by then.
        removeLeftovers();
    }
    if (status) {
        status = rebuildChangedLinks();
    }
    if (status) {
        status = apply(catalogue);
    }
    // Reached by any failure from creating the staging directories onwards; the returns above
    // leave before that directory is made.
    if (!status) {
        cleanUpAfterFailure();
    }
    return status;
}

Status Installer::prepare(const Catalogue& catalogue)
{
    const auto entry = catalogue.versions.find(version);
    if (entry == catalogue.versions.end()) {
        return {NOT_FOUND, "the version " + version + " is not in the catalogue"};
    }
    // The version becomes part of directory and manifest names, so its text must come back
    // unchanged from parsing and printing, and must also pass as a feed path.
    if (SemanticVersion(version).String() != version || !kvfeed::checkFeedPath(version)) {
        return {UPDATER_DATA_ERROR, "the catalogue's version text '" + version + "' is not canonical"};
    }
    if (auto status = fetchManifest(*entry); !status) {
        return status;
    }
    if (const auto state = updater.readState(); state && state->installed) {
        previous = state->installed;
        installedDirectory = updater.layout().root / kvsys::pathFromUtf8(previous->directory);
        // Without a usable manifest the old files are no delta source, but the simulator's own files still move.
        installed = updater.installedManifest(previous->version);
    }
    // The random part keeps a reinstallation of the same version apart from the one it replaces:
    // both directories exist side by side until the old one is removed.
    installationId = kvsys::randomHex(12);
    stagingDirectory = updater.layout().staging / (version + "-" + installationId);
    return {};
}

Status Installer::fetchManifest(const nlohmann::json& entry)
{
    if (!entry.is_object()) {
        return {UPDATER_DATA_ERROR, "the catalogue entry of " + version + " is not an object"};
    }
    const auto path = entry.find("manifest");
    const auto size = entry.find("manifest_size");
    const auto hash = entry.find("manifest_sha256");
    // The order matters: each get() runs only after the test before it has established the type.
    if (path == entry.end() || !path->is_string() || !kvfeed::checkFeedPath(path->get<std::string>())
        || size == entry.end() || !size->is_number_unsigned() || hash == entry.end() || !hash->is_string()
        || !kvfeed::isSha256Hex(hash->get<std::string>())) {
        return {UPDATER_DATA_ERROR, "the catalogue entry of " + version + " has no valid manifest reference"};
    }
    const uint64_t expectedSize = size->get<uint64_t>();
    if (expectedSize > maxManifestBytes) {
        return {UPDATER_DATA_ERROR, "the manifest of " + version + " is over its size limit"};
    }
    if (!updater.networkAllowed()) {
        return {RSYNC_ERROR, "working offline: the manifest of " + version + " cannot be fetched"};
    }
    // From the first mirror that delivers it whole; one that does not is set aside for the chunks too.
    Status status;
    // Any failure moves on to the next mirror, a wrong size or hash included. The loop ends when
    // none is left, and status then holds the last mirror's error.
    for (auto mirror = mirrors.preferred(); mirror; mirror = mirrors.preferred()) {
        status = downloadManifest(mirrors.url(*mirror, path->get<std::string>()), expectedSize,
                                  hash->get<std::string>(), mirrors.othersRemain(*mirror));
        if (status) {
            break;
        }
        mirrors.setAside(*mirror);
        if (mirrors.size() > 1) {
            updater.log().write("Setting the mirror " + mirrors.base(*mirror) + " aside: " + status.message);
        }
    }
    if (!status) {
        return status;
    }
    auto parsed = parseManifest(manifestBytes, version);
    if (!parsed) {
        return parsed.status();
    }
    // manifestBytes stays as received, since apply() writes those exact bytes to disk and records
    // their hash.
    manifest = std::move(*parsed);
    return {};
}

Status Installer::downloadManifest(const std::string& url, uint64_t expectedSize, const std::string& sha256,
                                   bool anotherMirrorRemains)
{
    const auto log = [this](const std::string& line) { updater.log().write(line); };
    kvtransfer::FetchControl control;
    control.failFast = anotherMirrorRemains;
    const auto outcome = kvtransfer::fetch(url, expectedSize, manifestTimeout, updater.settings().transfer, log,
                                           manifestBytes, control);
    // A manifest longer than announced contradicts the catalogue, so it counts as bad data and not
    // as a network error like the other transfer failures.
    if (outcome.code == kvtransfer::TransferCode::TooLarge) {
        return {UPDATER_DATA_ERROR, "the manifest of " + version + " is longer than the catalogue says"};
    }
    if (!outcome) {
        return {RSYNC_ERROR, "the manifest cannot be fetched from " + url + ": " + outcome.message};
    }
    if (manifestBytes.size() != expectedSize) {
        return {UPDATER_DATA_ERROR, "the manifest of " + version + " is not the size the catalogue says"};
    }
    if (kvfeed::sha256Hex(manifestBytes) != sha256) {
        return {UPDATER_DATA_ERROR, "the manifest of " + version + " does not have the hash the catalogue says"};
    }
    return {};
}

// Copies files that neither manifest lists from the old installation into staging. Without a
// usable old manifest oldListed stays empty, so every old file that does not collide with a new
// one is carried. A file that cannot be copied is logged and does not fail the installation.
void Installer::carryOverUnlistedFiles()
{
    if (installedDirectory.empty()) {
        return;
    }
    if (kvsys::isLink(installedDirectory)) {
        updater.log().write("Nothing is carried over from " + kvsys::pathToUtf8(installedDirectory)
                            + ": it is a link, which is never followed");
        return;
    }
    std::set<std::string> oldListed;
    if (installed) {
        for (const auto& file : installed->second.files) {
            oldListed.insert(file.path);
        }
    }
    // Letter case ignored, as Windows would: a carried file must not collide with a new file or directory.
    std::set<std::string> newFiles;
    std::set<std::string> newDirectories;
    for (const auto& file : manifest.files) {
        const std::string lower = asciiLower(file.path);
        newFiles.insert(lower);
        // Collects each parent directory: "a/b/c.dat" adds "a" and "a/b".
        for (size_t slash = lower.find('/'); slash != std::string::npos; slash = lower.find('/', slash + 1)) {
            newDirectories.insert(lower.substr(0, slash));
        }
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(installedDirectory, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        const std::string relative = kvsys::pathToGenericUtf8(it->path().lexically_relative(installedDirectory));
        if (kvsys::isLink(it->path())) {
            // Keeps the walk from descending through a linked directory.
            it.disable_recursion_pending();
            updater.log().write("Not carrying " + relative + " over to the new installation: it is a link");
            continue;
        }
        // Directories are skipped as entries but still walked; one is recreated only when a file
        // inside it is carried, so empty ones are not.
        if (!it->is_regular_file(ignored)) {
            continue;
        }
        const std::string lower = asciiLower(relative);
        bool conflicts = oldListed.count(relative) || newFiles.count(lower) || newDirectories.count(lower);
        // Catches an old directory whose name is now a file: with a new file "data", the old
        // "Data/x.txt" is dropped because its parent "data" is taken.
        for (size_t slash = lower.find('/'); !conflicts && slash != std::string::npos;
             slash = lower.find('/', slash + 1)) {
            conflicts = newFiles.count(lower.substr(0, slash)) > 0;
        }
        if (conflicts) {
            continue;
        }
        const fs::path target = stagingDirectory / kvsys::pathFromUtf8(relative);
        fs::create_directories(target.parent_path(), ignored);
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ignored);
        if (ignored) {
            updater.log().write("Cannot carry " + relative + " over to the new installation: " + ignored.message());
        }
    }
}

// Everything in staging reaches the disk before the commit, so that a power cut after it finds complete files.
// Their writeback started as each file was written; this waits for it, many files at a time.
Status Installer::makeDurable()
{
    std::atomic<bool> failed{false};
    std::error_code ec;
    // The walk below does not yield its own starting directory, so that one is synced separately.
    pool->submit([this, &failed] {
        if (!kvsys::syncDirectory(stagingDirectory)) {
            failed = true;
        }
    });
    for (auto it = fs::recursive_directory_iterator(stagingDirectory, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        const bool isDirectory = it->is_directory(ignored);
        // The path is copied because the iterator moves on before the task runs. failed is a local
        // held by reference, so waitIdle() must come before any return.
        pool->submit([path = it->path(), isDirectory, &failed] {
            if (!(isDirectory ? kvsys::syncDirectory(path) : kvsys::syncFile(path))) {
                failed = true;
            }
        });
    }
    pool->waitIdle();
    if (ec || failed) {
        return {CREATE_DIR_ERROR, "cannot write the new installation to disk (disk full?)"};
    }
    return {};
}

Status Installer::apply(const Catalogue& catalogue)
{
    stage(STAGE_APPLYING);
    const Layout& paths = updater.layout();
    carryOverUnlistedFiles();
    if (auto status = makeDurable(); !status) {
        return status;
    }
    const std::string manifestName = "manifests/" + version + "-" + installationId + ".json";
    // Set before the write, so that cleanUpAfterFailure() also removes what a failed write may
    // leave.
    newManifestFile = paths.data / kvsys::pathFromUtf8(manifestName);
    if (const auto written = kvsys::writeFileAtomically(newManifestFile, manifestBytes); !written) {
        return {CREATE_DIR_ERROR, "cannot keep the manifest: " + written.message};
    }
    const std::string directoryName = "versions/" + version + "-" + installationId;
    std::error_code ec;
    fs::create_directories(paths.versions, ec);
    // From here stagingDirectory no longer exists; a later failure removes newDirectory instead of
    // keeping staged files.
    fs::rename(stagingDirectory, paths.root / kvsys::pathFromUtf8(directoryName), ec);
    if (ec) {
        return {CREATE_DIR_ERROR, "cannot move the new installation into place: " + ec.message()};
    }
    newDirectory = paths.root / kvsys::pathFromUtf8(directoryName);
    kvsys::syncDirectory(paths.versions);
#if defined(_WIN32)
    // Windows cannot delete files in use: find out before the commit, while the old installation still counts.
    if (previous && fs::exists(installedDirectory, ec)) {
        const fs::path aside = installedDirectory.native() + L".in-use-check";
        fs::rename(installedDirectory, aside, ec);
        if (ec) {
            return {SYSTEM_CALL_ERROR, "the installed version is in use: " + ec.message()};
        }
        fs::rename(aside, installedDirectory, ec);
        if (ec) {
            return {SYSTEM_CALL_ERROR, "cannot move the installed version back into place: " + ec.message()};
        }
    }
#endif
    const InstalledRecord record{version, directoryName, manifestName, kvfeed::sha256Hex(manifestBytes)};
    // This is the commit. The new record and the catalogue serial go into the state in one update,
    // after the files and manifest they refer to are in place.
    auto status = updater.updateState([&](State& state) {
        state.installed = record;
        auto& serial = state.serials[catalogue.keyId];
        // The serial for a key only rises: with 5 stored, a catalogue of serial 7 replaces it,
        // while one of 4 or 5 changes nothing.
        if (catalogue.serial > serial.serial) {
            serial = {catalogue.serial, kvfeed::sha256Hex(catalogue.bytes)};
        }
    });
    if (!status) {
        return status;
    }
    // Both paths now belong to the live installation; clearing them takes them out of reach of
    // cleanUpAfterFailure().
    newDirectory.clear();
    newManifestFile.clear();
    removeReplacedFiles();
    logStatistics();
    return {};
}

// After the commit: the previous installation and the downloaded chunks, which the new files now hold. Unlinking
// a large file frees its pages and blocks, so many go at a time rather than one after the other.
void Installer::removeReplacedFiles()
{
    // Written by one worker and read only after waitIdle(), so it needs no lock.
    Status previousRemoved;
    if (previous) {
        pool->submit([this, &previousRemoved] {
            previousRemoved = fsutil::removeTree(installedDirectory);
            fsutil::removeTree(updater.layout().data / kvsys::pathFromUtf8(previous->manifest));
        });
    }
    std::vector<const fs::path*> cached;
    for (const auto& chunk : chunks) {
        if (chunk->source == Source::Cache) {
            cached.push_back(&chunk->file);
        }
    }
    // 40 cached chunks become three tasks of 16, 16 and 8 files.
    constexpr size_t filesPerTask = 16;
    for (size_t first = 0; first < cached.size(); first += filesPerTask) {
        pool->submit([&cached, first] {
            std::error_code ec;
            for (size_t i = first; i < std::min(cached.size(), first + filesPerTask); ++i) {
                fs::remove(*cached[i], ec);
            }
        });
    }
    pool->waitIdle();
    if (!previousRemoved) {
        updater.log().write("The previous installation stays as debris until the next clean-up: "
                            + previousRemoved.message);
    }
}

void Installer::logStatistics()
{
    size_t fetched = 0, fromInstalled = 0, fromCache = 0;
    uint64_t fetchedZ = 0, reusedBytes = 0;
    for (const auto& chunk : chunks) {
        if (chunk->fetched) {
            ++fetched;
            // Fetched chunks add their zsize and reused ones their size, so the two byte totals in
            // the log line are not on the same scale.
            fetchedZ += chunk->ref.zsize;
        } else {
            reusedBytes += chunk->ref.size;
            // A chunk that is not needed for assembly counts as reused from the installed version,
            // whatever its source says.
            ++(chunk->source == Source::Installed || !chunk->needed ? fromInstalled : fromCache);
        }
    }
    updater.log().write("Installed " + version + ": " + std::to_string(chunks.size()) + " chunks, "
                        + std::to_string(fetched) + " fetched (" + std::to_string(fetchedZ) + " bytes), "
                        + std::to_string(fromInstalled) + " reused from the installed version, "
                        + std::to_string(fromCache) + " from the cache (" + std::to_string(reusedBytes)
                        + " bytes reused); " + std::to_string(reusedFiles) + " files taken whole from disk");
}

void Installer::cleanUpAfterFailure()
{
    // One rename, so a cancel still returns at once (the launcher is closing); the staged files wait in the cache
    // for the next installation, which takes what it can from them.
    keepStagedFiles();
    // Set only if the rename in apply() succeeded and the commit did not follow. keepStagedFiles()
    // then found no staging directory, and the moved tree is deleted here.
    if (!newDirectory.empty()) {
        fsutil::removeTree(newDirectory);
    }
    if (!newManifestFile.empty()) {
        fsutil::removeTree(newManifestFile);
    }
}

} // namespace kvupd
