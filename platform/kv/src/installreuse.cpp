#include "installer.h"

#include <unordered_map>

#include <kvsys/filecopy.h>
#include <kvsys/utf8path.h>

#include "fsutil.h"
#include "sha256.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace kvupd {

namespace {

bool holdsEntry(const fs::path& file, const ManifestFile& entry)
{
    std::error_code ec;
    if (fs::file_size(file, ec) != entry.size || ec) {
        return false;
    }
    const auto hash = kvfeed::sha256FileHex(file);
    return hash && *hash == entry.sha256;
}

void makeExecutable(const fs::path& file)
{
    using fs::perms;
    std::error_code ignored;
    fs::permissions(file, perms::owner_exec | perms::group_exec | perms::others_exec, fs::perm_options::add, ignored);
}

} // namespace

// What interrupted runs left (killed, or failed after files were written): staging folders, staged files kept in
// the cache, and version folders and manifests that state.json does not name (only with a readable state.json,
// which says what the installation is).
void Installer::findLeftovers()
{
    const Layout& paths = updater.layout();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(paths.staging, ec)) {
        leftovers.push_back(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(paths.chunkCache, ec)) {
        if (entry.path().extension() == ".staged") {
            leftovers.push_back(entry.path());
        }
    }
    const auto state = updater.readState();
    if (!state) {
        return;
    }
    const std::string keptDirectory = state->installed ? state->installed->directory : std::string();
    const std::string keptManifest = state->installed ? state->installed->manifest : std::string();
    for (const auto& entry : fs::directory_iterator(paths.versions, ec)) {
        if ("versions/" + kvsys::pathToUtf8(entry.path().filename()) != keptDirectory) {
            leftovers.push_back(entry.path());
        }
    }
    for (const auto& entry : fs::directory_iterator(paths.manifests, ec)) {
        if ("manifests/" + kvsys::pathToUtf8(entry.path().filename()) != keptManifest) {
            leftovers.push_back(entry.path());
        }
    }
}

std::vector<size_t> Installer::filesToAssemble() const
{
    std::vector<size_t> files;
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        if (!fileInStaging[i]) {
            files.push_back(i);
        }
    }
    return files;
}

// Every file whose bytes are already on disk, hash-verified: moved out of a leftover, or cloned, linked or copied
// from the installed version (at any path there).
void Installer::reuseWholeFiles()
{
    std::unordered_map<std::string, std::vector<size_t>> installedByContent;
    if (installed) {
        const auto& oldFiles = installed->second.files;
        for (size_t f = 0; f < oldFiles.size(); ++f) {
            installedByContent[oldFiles[f].sha256 + "/" + std::to_string(oldFiles[f].size)].push_back(f);
        }
    }
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        const ManifestFile& entry = manifest.files[i];
        if (entry.size == 0) {
            continue;
        }
        const auto found = installedByContent.find(entry.sha256 + "/" + std::to_string(entry.size));
        if (leftovers.empty() && found == installedByContent.end()) {
            continue;
        }
        const std::vector<size_t> candidates
            = found == installedByContent.end() ? std::vector<size_t>() : found->second;
        pool->submit([this, i, candidates] {
            if (reuseFromLeftover(i) || reuseFromInstalled(i, candidates)) {
                fileInStaging[i] = 1;
                std::lock_guard lock(reuseMutex);
                ++reusedFiles;
            }
        });
    }
    pool->waitIdle();
}

bool Installer::reuseFromLeftover(size_t index)
{
    const ManifestFile& entry = manifest.files[index];
    const fs::path relative = kvsys::pathFromUtf8(entry.path);
    const fs::path target = stagingDirectory / relative;
    for (const auto& leftover : leftovers) {
        const fs::path candidate = leftover / relative;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(candidate, ec)) || !holdsEntry(candidate, entry)) {
            continue;
        }
        fs::rename(candidate, target, ec);
        if (ec) {
            continue;
        }
        notePlaced(index, target, kvsys::hardLinkCount(target) > 1);
        return true;
    }
    return false;
}

// A file that entered staging whole: a hard link is hashed again before the commit (and keeps the mode it shares);
// anything else gets its execute bits here.
void Installer::notePlaced(size_t index, const fs::path& target, bool hardLinked)
{
    if (hardLinked) {
        std::lock_guard lock(reuseMutex);
        linkedFiles.push_back(index);
    } else if (manifest.files[index].executable) {
        makeExecutable(target);
    }
}

bool Installer::reuseFromInstalled(size_t index, const std::vector<size_t>& candidates)
{
    const ManifestFile& entry = manifest.files[index];
    const fs::path target = stagingDirectory / kvsys::pathFromUtf8(entry.path);
    const auto verify = [&entry](const fs::path& file) { return holdsEntry(file, entry); };
    for (size_t f : candidates) {
        const ManifestFile& old = installed->second.files[f];
        // A link shares the mode too: only between files that should have the same.
        const bool allowLink = old.executable == entry.executable;
        const auto placed
            = kvsys::cloneLinkOrCopy(installedDirectory / kvsys::pathFromUtf8(old.path), target, allowLink, verify);
        if (!placed) {
            continue;
        }
        notePlaced(index, target, *placed == kvsys::FileCopyMethod::HardLink);
        return true;
    }
    return false;
}

// Under the lock, once they have given what they could: a leftover that cannot go (a file in use) stays for the
// next run or clean-up and fails nothing.
void Installer::removeLeftovers()
{
    for (const auto& leftover : leftovers) {
        if (const auto removed = fsutil::removeTree(leftover); !removed) {
            updater.log().write("An earlier installation's leftover stays for now: " + removed.message);
        }
    }
    leftovers.clear();
}

// A hard link shares its file with the installed version, which a running simulator may still write to: each is
// hashed again before the commit, and one that changed is assembled anew.
Status Installer::rebuildChangedLinks()
{
    std::vector<char> changed(linkedFiles.size(), 0);
    for (size_t i = 0; i < linkedFiles.size(); ++i) {
        pool->submit([this, i, &changed] {
            const ManifestFile& entry = manifest.files[linkedFiles[i]];
            changed[i] = !holdsEntry(stagingDirectory / kvsys::pathFromUtf8(entry.path), entry);
        });
    }
    pool->waitIdle();
    std::vector<size_t> again;
    for (size_t i = 0; i < linkedFiles.size(); ++i) {
        if (!changed[i]) {
            continue;
        }
        const ManifestFile& entry = manifest.files[linkedFiles[i]];
        updater.log().write(entry.path
                            + " changed during the installation (it shares its data with the installed "
                              "version); it is assembled again");
        std::error_code ec;
        kvsys::removeFile(stagingDirectory / kvsys::pathFromUtf8(entry.path), ec);
        if (ec) {
            return {CREATE_DIR_ERROR, "cannot replace " + entry.path + " in staging: " + ec.message()};
        }
        fileInStaging[linkedFiles[i]] = 0;
        again.push_back(linkedFiles[i]);
    }
    linkedFiles.clear();
    return again.empty() ? Status{} : buildFiles(again);
}

// After a failure or a cancellation the files written so far stand in for the chunks they used up: the next
// installation takes them from the cache (hash-verified) and removes the rest.
void Installer::keepStagedFiles()
{
    std::error_code ec;
    if (!fs::exists(stagingDirectory, ec)) {
        return;
    }
    const fs::path kept
        = updater.layout().chunkCache / (stagingDirectory.filename().native() + fs::path(".staged").native());
    fs::create_directories(kept.parent_path(), ec);
    fs::rename(stagingDirectory, kept, ec);
    if (ec) {
        fsutil::removeTree(stagingDirectory);
    }
}

} // namespace kvupd
