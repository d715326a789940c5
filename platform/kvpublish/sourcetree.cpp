#include "sourcetree.h"

#include "pathrules.h"

#include <kvsys/utf8path.h>

#include <algorithm>
#include <system_error>

namespace kvpublish {

namespace fs = std::filesystem;

namespace {

using Files = kvsys::Result<std::vector<SourceFile>>;
using kvsys::Errc;
using kvsys::pathToUtf8;

bool isInside(const fs::path& inner, const fs::path& outer)
{
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec) {
        return false;
    }
    auto [end, ignored] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end == b.end();
}

bool hasExecuteBit([[maybe_unused]] fs::perms permissions)
{
#if defined(_WIN32)
    return false; // Windows reports every file as executable; the --exec targets are marked instead
#else
    return (permissions & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
#endif
}

} // namespace

Files collectSourceFiles(const fs::path& root, const fs::path& feedDirectory)
{
    std::error_code ec;
    const fs::file_status rootStatus = fs::status(root, ec);
    if (ec || !fs::is_directory(rootStatus)) {
        return {Errc::Invalid, "the source " + pathToUtf8(root) + " is not a directory"};
    }
    if (isInside(feedDirectory, root)) {
        return {Errc::Invalid, "the feed directory lies inside the source " + pathToUtf8(root)};
    }
    std::vector<SourceFile> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(root);
        const std::string path = kvsys::pathToGenericUtf8(relative);
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            break;
        }
        if (fs::is_symlink(status)) {
            return {Errc::Invalid, "the source holds a link, which a feed cannot carry: " + path};
        }
        if (fs::is_directory(status)) {
            continue;
        }
        if (!fs::is_regular_file(status)) {
            return {Errc::Invalid, "the source holds a special file, which a feed cannot carry: " + path};
        }
        if (const kvsys::Status rule = kvfeed::checkFeedPath(path); !rule) {
            return {Errc::Invalid, "the source path \"" + path + "\" cannot be published: " + rule.message};
        }
        files.push_back(SourceFile{path, it->path(), hasExecuteBit(status.permissions())});
    }
    if (ec) {
        return {Errc::IoError, "cannot read the source " + pathToUtf8(root) + ": " + ec.message()};
    }
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& file : files) {
        paths.push_back(file.path);
    }
    if (const kvsys::Status rule = kvfeed::checkFeedPathSet(paths); !rule) {
        return {Errc::Invalid, "the source cannot be published: " + rule.message};
    }
    return files;
}

} // namespace kvpublish
