#pragma once

#include "commandline.h"

#include <kvsys/status.h>

namespace kvpublish {

// Each command leaves the feed as it was when it fails; the status says why.
kvsys::Status runKeygen(const Command& command);
kvsys::Status runAdd(const Command& command);
kvsys::Status runRemove(const Command& command);
kvsys::Status runSign(const Command& command);
// Prints a summary, and each fault and warning on standard error; fails when the feed is not whole.
kvsys::Status runVerify(const Command& command);

} // namespace kvpublish
