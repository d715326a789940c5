#pragma once

#include "commandline.h"

#include <kvsys/status.h>

namespace kvpublish {

// Each command leaves the feed as it was when it fails; the status says why.
kvsys::Status runKeygen(const Command& command);
kvsys::Status runAdd(const Command& command);
kvsys::Status runRemove(const Command& command);
kvsys::Status runSign(const Command& command);

} // namespace kvpublish
