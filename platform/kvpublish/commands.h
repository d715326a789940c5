#pragma once

#include "commandline.h"
#include "result.h"

namespace kvpublish {

// Each command leaves the feed as it was when it fails; the reason is the error.
Error runKeygen(const Command& command);
Error runAdd(const Command& command);
Error runRemove(const Command& command);
Error runSign(const Command& command);

} // namespace kvpublish
