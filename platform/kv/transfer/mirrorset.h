#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvtransfer {

// The feed's mirrors for one installation, most preferred first. Every transfer goes to the most preferred mirror
// not set aside; one that failed is set aside for the life of the set, so later transfers do not wait on it again.
// Safe to use from several threads.
class MirrorSet
{
public:
    // Base URLs without a trailing '/'. An empty base (the default) takes request paths as whole URLs.
    explicit MirrorSet(std::vector<std::string> baseUrls = {std::string()});
    MirrorSet(const MirrorSet&) = delete;
    MirrorSet& operator=(const MirrorSet&) = delete;

    size_t size() const { return bases.size(); }
    const std::string& base(size_t mirror) const { return bases[mirror]; }
    std::string url(size_t mirror, const std::string& path) const;

    // The most preferred mirror not set aside; nullopt when every one is.
    std::optional<size_t> preferred() const;
    // Whether a mirror other than this one is still in use.
    bool othersRemain(size_t mirror) const;
    bool isSetAside(size_t mirror) const;
    // True when this call set it aside (it was not already).
    bool setAside(size_t mirror);

private:
    std::vector<std::string> bases;
    mutable std::mutex mutex;
    std::vector<bool> aside;
};

} // namespace kvtransfer
