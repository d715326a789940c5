#pragma once

#include <kvsys/status.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvpublish {

enum class CommandKind { Help, Version, Keygen, Add, Remove, Sign, Verify };

struct Command
{
    CommandKind kind = CommandKind::Help;
    std::string keyBaseName; // keygen
    std::string feedDirectory;
    std::string version;
    std::string keyFile;
    std::optional<std::string> name;
    std::optional<std::string> date;
    std::optional<std::string> changelogFile;
    std::map<std::string, std::string> executables;
    std::optional<std::string> expires;
    std::string sourceDirectory;
    std::string feedLocation; // verify: a directory or a URL
    std::string publicKey; // verify: the base64 line, or a minisign.pub file
    bool deep = false;
};

// The command and its options (in any order; "--option value" or "--option=value"), or a usage error.
kvsys::Result<Command> parseCommandLine(const std::vector<std::string>& arguments);

extern const char* const usageText;

} // namespace kvpublish
