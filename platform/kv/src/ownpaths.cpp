#include "ownpaths.h"

#include <kvsys/links.h>
#include <kvsys/utf8path.h>

#include "updater.h"

namespace fs = std::filesystem;

namespace kvupd {

namespace {

void addEntries(const fs::path& directory, std::vector<fs::path>& out)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(directory, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        out.push_back(it->path());
    }
}

} // namespace

std::vector<fs::path> lockPaths(const Layout& paths)
{
    return {paths.data, paths.lockFile};
}

std::vector<fs::path> ownPaths(const Layout& paths)
{
    std::vector<fs::path> out = lockPaths(paths);
    out.insert(out.end(),
               {paths.stateFile, paths.catalogueFile, paths.signatureFile, paths.manifests,
                paths.chunkCache.parent_path(), paths.chunkCache, paths.staging, paths.versions});
    addEntries(paths.versions, out);
    addEntries(paths.manifests, out);
    addEntries(paths.chunkCache, out);
    return out;
}

Status refuseLinks(const std::vector<fs::path>& paths)
{
    for (const auto& path : paths) {
        if (kvsys::isLink(path)) {
            return {CREATE_DIR_ERROR,
                    kvsys::pathToUtf8(path)
                        + " is a link or junction; the library changes nothing through one (put the "
                          "real folder or file in its place)"};
        }
    }
    return {};
}

} // namespace kvupd
