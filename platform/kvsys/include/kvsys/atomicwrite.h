#pragma once

#include <kvsys/status.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace kvsys {

enum class FileMode { Everyone, OwnerOnly }; // OwnerOnly for secrets (0600; Windows keeps the folder's rights)

// A file created exclusively beside its target under a name with ".tmp-" in it, written and flushed to disk, then
// renamed over the target. Until commit() succeeds the destructor removes it, so no failure path leaves it behind.
class TemporaryFile
{
public:
    // Creates the target's parent directory when needed.
    static Result<TemporaryFile> create(const std::filesystem::path& target, FileMode mode = FileMode::Everyone);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    Status write(std::string_view data);
    // Flushes the data to disk and closes the file; commit() does it when it was not done.
    Status finish();
    // Renames over the target and flushes the directory's entries to disk (the rename is the commit point).
    Status commit();

    const std::filesystem::path& path() const { return temporary; }

private:
    TemporaryFile(std::filesystem::path target, std::filesystem::path temporary);
    void close();

    std::filesystem::path target;
    std::filesystem::path temporary;
    bool committed = false;
#if defined(_WIN32)
    void* handle = nullptr;
#else
    int fd = -1;
#endif
};

// The target holds either its old bytes or all of data, also after a crash or a power cut.
Status writeFileAtomically(const std::filesystem::path& target, std::string_view data,
                           FileMode mode = FileMode::Everyone);

// Several files, each as above, with all the writing done before the first rename, so the renames follow one
// another closely, in the order given.
struct PendingFile
{
    std::filesystem::path target;
    std::string_view data;
};
Status writeFilesAtomically(const std::vector<PendingFile>& files);

} // namespace kvsys
