#pragma once

#include <string>
#include <utility>

#include "kvupd.h"

namespace kvupd {

// An operation's outcome inside the library: a result code and, when it failed, why (one English sentence).
struct Status
{
    UPD_RESULT code = OK;
    std::string message;

    Status() = default;
    Status(UPD_RESULT c, std::string m)
        : code(c)
        , message(std::move(m))
    { }
    explicit operator bool() const { return code == OK; }
};

} // namespace kvupd
