#pragma once

#include <filesystem>
#include <string>

#include "transfer.h"

namespace kvupd {

class Logger;

struct Settings
{
    std::string feedUrl; // without a trailing '/'
    std::string publicKey;
    kvtransfer::Settings transfer;
};

// kvupd.json in root over the compiled-in defaults; keys that are malformed are logged and ignored.
Settings loadSettings(const std::filesystem::path& root, Logger& log);

} // namespace kvupd
