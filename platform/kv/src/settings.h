#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "transfer.h"

namespace kvupd {

class Logger;

struct Settings
{
    // Base URLs of the feed's mirrors, most preferred first, each without a trailing '/'.
    std::vector<std::string> feedUrls;
    std::string publicKey;
    kvtransfer::Settings transfer;

    // The most preferred mirror; empty when no feed is configured.
    const std::string& preferredFeedUrl() const;
};

// kvupd.json in root over the compiled-in defaults; keys that are malformed are logged and ignored. Feed entries
// that are paths name directories relative to root.
Settings loadSettings(const std::filesystem::path& root, Logger& log);

} // namespace kvupd
