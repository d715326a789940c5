#pragma once

#include <kvsys/status.h>

#include "kvupd.h"

namespace kvupd {

// An operation's outcome inside the library: a result code and, when it failed, why (one English sentence). True
// on success.
using Status = kvsys::BasicStatus<UPD_RESULT>;
// A value on success, otherwise the status that says why there is none.
template<class T> using Result = kvsys::BasicResult<T, UPD_RESULT>;

} // namespace kvupd
