#include "fsutil.h"

#include <kvsys/filecopy.h>
#include <kvsys/links.h>
#include <kvsys/utf8path.h>

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kvupd::fsutil {

namespace {

Status failed(const fs::path& path, const std::error_code& ec)
{
    return {SYSTEM_CALL_ERROR, "cannot remove " + kvsys::pathToUtf8(path) + ": " + ec.message()};
}

} // namespace

Status removeTree(const fs::path& path)
{
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) {
        return {};
    }
    if (!fs::is_directory(status) || kvsys::isLink(path)) {
        if (!kvsys::removeFile(path, ec)) {
            return failed(path, ec);
        }
        return {};
    }
    const auto writable = fs::perms::owner_all;
    fs::permissions(path, writable, fs::perm_options::add, ec);
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code ignored;
        // A link (or junction) is removed itself; what it points to keeps its permissions and attributes.
        if (kvsys::isLink(it->path())) {
            it.disable_recursion_pending();
            files.push_back(it->path());
        } else if (!it->is_directory(ignored)) {
            files.push_back(it->path());
        } else {
            fs::permissions(it->path(), writable, fs::perm_options::add, ignored);
        }
    }
    for (const auto& file : files) {
        if (!kvsys::removeFile(file, ec)) {
            return failed(file, ec);
        }
    }
    ec.clear();
    fs::remove_all(path, ec);
    if (ec) {
        return failed(path, ec);
    }
    return {};
}

} // namespace kvupd::fsutil
