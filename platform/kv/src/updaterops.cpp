/*
 * Carries out the operations that install, check, remove and clean up versions. Each begins with
 * beginOperation and stops if that refuses; those that change files also hold the process lock
 * until they return. state.json decides what counts as installed, so removal changes it between
 * moving the files aside and deleting them, and clean-up spares what it names. Failures are logged
 * here and reach the caller only as a result code or false.
 */
#include <set>

#include <kvsys/filelock.h>
#include <kvsys/randomhex.h>
#include <kvsys/utf8path.h>

#include "fsutil.h"
#include "installer.h"
#include "sha256.h"
#include "updater.h"
#include "workerpool.h"

namespace fs = std::filesystem;

namespace kvupd {

namespace {

constexpr auto partialKeepTime = std::chrono::hours(24 * 7);

// Gives the reason a file differs from its manifest entry, or nothing when it is intact. The cheap
// tests come first, so a file of the wrong size is never hashed.
std::optional<std::string> fileDamage(const fs::path& file, const ManifestFile& entry)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        return std::string("missing");
    }
    // file_size runs before ec is read, so a failed query also ends up as a wrong size.
    if (fs::file_size(file, ec) != entry.size || ec) {
        return std::string("wrong size");
    }
    const auto hash = kvfeed::sha256FileHex(file);
    if (!hash) {
        return std::string("unreadable");
    }
    if (*hash != entry.sha256) {
        return std::string("wrong hash");
    }
    return std::nullopt;
}

} // namespace

UPD_RESULT Updater::install(const std::string& version, const ProgressCallback& progress, const StageCallback& stage)
{
    kvsys::FileLock lock(paths.lockFile);
    if (const auto begun = beginOperation("install " + version, &lock); !begun) {
        return begun.code;
    }
    // Tells verifyAndKeep that the lock is already held, so that a catalogue fetched meanwhile is
    // stored under it and not given up as busy. It stays set until the installer has been
    // destroyed.
    holdingLock = true;
    Status status;
    {
        Installer installer(*this, version, progress, stage);
        status = installer.run();
    }
    holdingLock = false;
    if (!status) {
        logger.write("Installing " + version + " failed (" + resultName(status.code) + "): " + status.message);
        return status.code;
    }
    logger.write("Version " + version + " is installed");
    return OK;
}

// Compares the installed files, or the single one named by path, with the manifest. It changes
// nothing and takes no process lock. An unusable manifest gives the same code as damaged files; a
// version or path that is not listed gives NOT_FOUND.
UPD_RESULT Updater::check(const std::string& version, const std::optional<std::string>& path)
{
    if (const auto begun = beginOperation("check " + version, nullptr); !begun) {
        return begun.code;
    }
    const auto state = readState();
    if (!state || !state->installed || state->installed->version != version) {
        logger.write("Cannot check " + version + ": it is not installed");
        return NOT_FOUND;
    }
    const auto installed = installedManifest(version);
    if (!installed) {
        logger.write("Cannot check " + version + ": its manifest is missing or altered; reinstall it");
        return static_cast<UPD_RESULT>(12);
    }
    const fs::path directory = paths.root / kvsys::pathFromUtf8(installed->first.directory);
    const auto& files = installed->second.files;
    // Points into installed, which must outlive the pool below.
    std::vector<const ManifestFile*> selected;
    for (const auto& file : files) {
        if (!path || file.path == *path) {
            selected.push_back(&file);
        }
    }
    if (path && selected.empty()) {
        logger.write("Cannot check " + *path + ": version " + version + " lists no such file");
        return NOT_FOUND;
    }
    // Sized before the jobs start: each job writes only its own element, so they need no lock, and
    // the vector must not grow while they run. i is captured by value because the loop moves on.
    std::vector<std::optional<std::string>> damage(selected.size());
    {
        WorkerPool pool;
        for (size_t i = 0; i < selected.size(); ++i) {
            pool.submit(
                [&, i] { damage[i] = fileDamage(directory / kvsys::pathFromUtf8(selected[i]->path), *selected[i]); });
        }
        // The results may be read only after this wait.
        pool.waitIdle();
    }
    size_t damaged = 0;
    for (size_t i = 0; i < selected.size(); ++i) {
        if (damage[i]) {
            ++damaged;
            logger.write("Damaged file of " + version + ": " + selected[i]->path + " (" + *damage[i] + ")");
        }
    }
    if (damaged) {
        logger.write("Checked " + std::to_string(selected.size()) + " files of " + version + ": "
                     + std::to_string(damaged) + " damaged or missing");
        return static_cast<UPD_RESULT>(12);
    }
    logger.write("Checked " + std::to_string(selected.size()) + " files of " + version + ": all intact");
    return OK;
}

// Works in three steps: move the directory aside, drop the record, delete the files. Until the
// record is dropped the removal can be undone; from then on the version counts as removed, even if
// some files stay.
UPD_RESULT Updater::remove(const std::string& version)
{
    kvsys::FileLock lock(paths.lockFile);
    if (const auto begun = beginOperation("remove " + version, &lock); !begun) {
        return begun.code;
    }
    const auto state = readState();
    if (!state || !state->installed || state->installed->version != version) {
        logger.write("Cannot remove " + version + ": it is not installed");
        return NOT_FOUND;
    }
    const InstalledRecord record = *state->installed;
    const fs::path directory = paths.root / kvsys::pathFromUtf8(record.directory);
    // Lies within versions, so the move stays in one folder. A leftover is never the directory
    // named in the state, so the next clean-up deletes it.
    const fs::path trash = paths.versions / (".removing-" + kvsys::randomHex(12));
    std::error_code ec;
    // A directory that has already gone does not stop the removal: the record is still dropped.
    const bool present = fs::exists(directory, ec);
    if (present) {
        // Moving it aside first fails while a file inside is in use (Windows), before anything has changed.
        fs::rename(directory, trash, ec);
        if (ec) {
            logger.write("Cannot remove " + version + ": " + kvsys::pathToUtf8(directory) + " is in use ("
                         + ec.message() + ")");
            return SYSTEM_CALL_ERROR;
        }
    }
    const auto status = updateState([](State& s) { s.installed.reset(); });
    if (!status) {
        // The record still names the directory, so it is moved back to where the record expects
        // it.
        if (present) {
            fs::rename(trash, directory, ec);
        }
        logger.write("Cannot remove " + version + ": " + status.message);
        return status.code;
    }
    if (const auto removed = present ? fsutil::removeTree(trash) : Status{}; !removed) {
        logger.write("Removed " + version + ", but some files stay until the next clean-up: " + removed.message);
    }
    fsutil::removeTree(paths.data / kvsys::pathFromUtf8(record.manifest));
    logger.write("Version " + version + " is removed");
    return OK;
}

// Deletes leftovers and old downloads and goes on after a failure, so true means that no deletion
// failed. olderThan applies to the chunk cache alone.
bool Updater::clean(std::chrono::minutes olderThan)
{
    kvsys::FileLock lock(paths.lockFile);
    if (const auto begun = beginOperation("clean the downloads", &lock); !begun) {
        return false;
    }
    bool ok = true;
    const auto removeOrNote = [&](const fs::path& path) {
        if (const auto removed = fsutil::removeTree(path); !removed) {
            logger.write("Clean-up: " + removed.message);
            ok = false;
        }
    };
    // The lock keeps installations out, so nothing in staging is in use now.
    removeOrNote(paths.staging);
    std::error_code ec;
    // Without a readable state it is unknown which version to keep, so both folders are left
    // alone. With nothing installed the kept names are empty, match no entry, and everything in
    // the two folders goes.
    if (const auto state = readState()) {
        const std::string keptDirectory = state->installed ? state->installed->directory : std::string();
        const std::string keptManifest = state->installed ? state->installed->manifest : std::string();
        for (const auto& entry : fs::directory_iterator(paths.versions, ec)) {
            // The name is given the form stored in the state, such as "versions/1.2-ab", before
            // the comparison.
            if ("versions/" + kvsys::pathToUtf8(entry.path().filename()) != keptDirectory) {
                removeOrNote(entry.path());
            }
        }
        for (const auto& entry : fs::directory_iterator(paths.manifests, ec)) {
            if ("manifests/" + kvsys::pathToUtf8(entry.path().filename()) != keptManifest) {
                removeOrNote(entry.path());
            }
        }
    }
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(paths.chunkCache, ec)) {
        std::error_code timeError;
        const auto age = now - fs::last_write_time(entry.path(), timeError);
        if (timeError) {
            continue;
        }
        // Chunks in the cache belong to an installation that has not finished (a successful one drops its
        // chunks), so complete ones count as partial downloads too: a restart resumes with them, and with the
        // files a failed or cancelled installation had written from them (*.staged).
        const std::string name = kvsys::pathToUtf8(entry.path().filename());
        const bool partial
            = name.size() > 4 && (name.ends_with(".zst") || name.ends_with(".zst.part") || name.ends_with(".staged"));
        // With olderThan at one hour, a file two hours old goes, but a .zst of that age stays
        // until it is seven days old. With olderThan at ten days, a .zst of eight days stays too,
        // since both limits must have passed.
        if (age >= olderThan && !(partial && age < partialKeepTime)) {
            removeOrNote(entry.path());
        }
    }
    // Looks only at entries directly in kvupd/, whatever their age.
    for (const auto& entry : fs::directory_iterator(paths.data, ec)) {
        if (kvsys::pathToUtf8(entry.path().filename()).find(".tmp-") != std::string::npos) {
            removeOrNote(entry.path());
        }
    }
    return ok;
}

} // namespace kvupd
