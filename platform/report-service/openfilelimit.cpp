#include "openfilelimit.h"

#include <QtGlobal>

#include <algorithm>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

void raiseOpenFileLimit()
{
#if defined(Q_OS_UNIX)
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) {
        return;
    }
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // Some systems (macOS) refuse an unlimited or very high soft limit; a smaller rise still helps.
        limit.rlim_cur = std::max(soft, std::min<rlim_t>(limit.rlim_max, 10240));
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}
