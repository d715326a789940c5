#include "fsutil.h"

#include <kvsys/links.h>
#include <kvsys/utf8path.h>

#include <system_error>

namespace fs = std::filesystem;

namespace kvupd::fsutil {

Status removeTree(const fs::path& path)
{
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return {};
    const auto writable = fs::perms::owner_read | fs::perms::owner_write;
    // A link (or junction) is removed itself; what it points to keeps its permissions and attributes.
    const bool link = kvsys::isLink(path);
    if (!link && fs::is_directory(status)) {
        fs::permissions(path, writable | fs::perms::owner_exec, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code ignored;
            if (kvsys::isLink(it->path())) {
                it.disable_recursion_pending();
                continue;
            }
            fs::permissions(it->path(), it->is_directory(ignored) ? writable | fs::perms::owner_exec : writable,
                            fs::perm_options::add, ignored);
        }
    } else if (!link) {
        fs::permissions(path, writable, fs::perm_options::add, ec);
    }
    ec.clear();
    fs::remove_all(path, ec);
    if (ec)
        return {SYSTEM_CALL_ERROR, "cannot remove " + kvsys::pathToUtf8(path) + ": " + ec.message()};
    return {};
}

} // namespace kvupd::fsutil
