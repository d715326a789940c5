#include "mirrorset.h"

namespace kvtransfer {

MirrorSet::MirrorSet(std::vector<std::string> baseUrls)
    : bases(baseUrls.empty() ? std::vector<std::string>{std::string()} : std::move(baseUrls))
    , aside(bases.size(), false)
{ }

std::string MirrorSet::url(size_t mirror, const std::string& path) const
{
    const std::string& prefix = bases[mirror];
    return prefix.empty() ? path : prefix + "/" + path;
}

std::optional<size_t> MirrorSet::preferred() const
{
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < aside.size(); ++i) {
        if (!aside[i]) {
            return i;
        }
    }
    return std::nullopt;
}

bool MirrorSet::othersRemain(size_t mirror) const
{
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < aside.size(); ++i) {
        if (i != mirror && !aside[i]) {
            return true;
        }
    }
    return false;
}

bool MirrorSet::isSetAside(size_t mirror) const
{
    std::lock_guard lock(mutex);
    return aside[mirror];
}

bool MirrorSet::setAside(size_t mirror)
{
    std::lock_guard lock(mutex);
    const bool wasInUse = !aside[mirror];
    aside[mirror] = true;
    return wasInUse;
}

} // namespace kvtransfer
