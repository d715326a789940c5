#include "kvupd.h"

namespace kvupd {

std::string resultName(UPD_RESULT result)
{
    switch (result) {
    case OK:
        return "OK";
    case SYSTEM_CALL_ERROR:
        return "SYSTEM_CALL_ERROR";
    case CREATE_DIR_ERROR:
        return "CREATE_DIR_ERROR";
    case RSYNC_ERROR:
        return "RSYNC_ERROR";
    case NOT_FOUND:
        return "NOT_FOUND";
    case FOUND_LOCALLY:
        return "FOUND_LOCALLY";
    case CONTENT_LEN_ERROR:
        return "CONTENT_LEN_ERROR";
    case VERSION_CHAIN_ERROR:
        return "VERSION_CHAIN_ERROR";
    case APP_DEFINITION_ERROR:
        return "APP_DEFINITION_ERROR";
    case UNKNOWN_ERROR:
        return "UNKNOWN_ERROR";
    case BROKEN_OR_MISSING:
        return "BROKEN_OR_MISSING";
    case UPDATER_DATA_ERROR:
        return "UPDATER_DATA_ERROR";
    }
    return std::to_string(static_cast<int32_t>(result));
}

} // namespace kvupd
