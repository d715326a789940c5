#include "commandline.h"

#include <set>

namespace kvpublish {

const char* const usageText
    = "usage:\n"
      "  kvpublish keygen KEY_BASENAME\n"
      "  kvpublish add FEED_DIR --version V --key SECRET_KEY [--name N] [--date YYYY-MM-DD]\n"
      "                [--changelog FILE.json] [--exec NAME=RELATIVE_PATH]... [--expires RFC3339] SOURCE_DIR\n"
      "  kvpublish remove FEED_DIR --version V --key SECRET_KEY\n"
      "  kvpublish sign FEED_DIR --key SECRET_KEY\n"
      "  kvpublish verify FEED_URL_OR_DIR --public-key KEY [--deep]\n"
      "  kvpublish --help | --version\n";

namespace {

using kvsys::Errc;
using kvsys::Result;
using kvsys::Status;
using Parsed = Result<Command>;

struct Arguments
{
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
};

const std::set<std::string>& optionsFor(CommandKind kind)
{
    static const std::set<std::string> none;
    static const std::set<std::string> add{"--version",   "--key",  "--name",   "--date",
                                           "--changelog", "--exec", "--expires"};
    static const std::set<std::string> remove{"--version", "--key"};
    static const std::set<std::string> sign{"--key"};
    static const std::set<std::string> verify{"--public-key", "--deep"};
    switch (kind) {
    case CommandKind::Add:
        return add;
    case CommandKind::Remove:
        return remove;
    case CommandKind::Sign:
        return sign;
    case CommandKind::Verify:
        return verify;
    default:
        return none;
    }
}

bool isFlag(const std::string& option)
{
    return option == "--deep";
}

Result<Arguments> splitArguments(const std::vector<std::string>& arguments, CommandKind kind)
{
    Arguments result;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            result.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        std::string name = argument.substr(0, equals);
        if (!optionsFor(kind).count(name)) {
            return {Errc::Invalid, "unknown option " + name};
        }
        std::string value;
        if (isFlag(name)) {
            if (equals != std::string::npos) {
                return {Errc::Invalid, name + " takes no value"};
            }
        } else if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            return {Errc::Invalid, name + " needs a value"};
        }
        result.options.emplace_back(std::move(name), std::move(value));
    }
    return result;
}

std::optional<CommandKind> commandKind(const std::string& word)
{
    if (word == "keygen") {
        return CommandKind::Keygen;
    }
    if (word == "add") {
        return CommandKind::Add;
    }
    if (word == "remove") {
        return CommandKind::Remove;
    }
    if (word == "sign") {
        return CommandKind::Sign;
    }
    if (word == "verify") {
        return CommandKind::Verify;
    }
    if (word == "help" || word == "--help" || word == "-h") {
        return CommandKind::Help;
    }
    if (word == "--version") {
        return CommandKind::Version;
    }
    return std::nullopt;
}

Status applyOption(Command& command, const std::string& name, const std::string& value)
{
    const auto setOnce = [&](std::string& field) -> Status {
        if (!field.empty()) {
            return {Errc::Invalid, name + " given twice"};
        }
        field = value;
        return {};
    };
    const auto setOptionalOnce = [&](std::optional<std::string>& field) -> Status {
        if (field) {
            return {Errc::Invalid, name + " given twice"};
        }
        field = value;
        return {};
    };
    if (name == "--version") {
        return setOnce(command.version);
    }
    if (name == "--key") {
        return setOnce(command.keyFile);
    }
    if (name == "--name") {
        return setOptionalOnce(command.name);
    }
    if (name == "--date") {
        return setOptionalOnce(command.date);
    }
    if (name == "--changelog") {
        return setOptionalOnce(command.changelogFile);
    }
    if (name == "--expires") {
        return setOptionalOnce(command.expires);
    }
    if (name == "--public-key") {
        return setOnce(command.publicKey);
    }
    if (name == "--deep") {
        command.deep = true;
        return {};
    }
    const std::size_t equals = value.find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == value.size()) {
        return {Errc::Invalid, "--exec needs NAME=RELATIVE_PATH"};
    }
    if (!command.executables.emplace(value.substr(0, equals), value.substr(equals + 1)).second) {
        return {Errc::Invalid, "--exec defines " + value.substr(0, equals) + " twice"};
    }
    return {};
}

// "kvpublish add --help": options end at "--".
bool asksForHelp(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            return false;
        }
        if (argument == "--help" || argument == "-h") {
            return true;
        }
    }
    return false;
}

} // namespace

Parsed parseCommandLine(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        return {Errc::Invalid, "no command given"};
    }
    const auto kind = commandKind(arguments[0]);
    if (!kind) {
        return {Errc::Invalid, "unknown command " + arguments[0]};
    }
    Command command;
    command.kind = asksForHelp(arguments) ? CommandKind::Help : *kind;
    if (command.kind == CommandKind::Help || command.kind == CommandKind::Version) {
        return command;
    }
    const auto split = splitArguments(arguments, *kind);
    if (!split) {
        return split.status();
    }
    for (const auto& [name, value] : split->options) {
        if (Status applied = applyOption(command, name, value); !applied) {
            return applied;
        }
    }
    const std::vector<std::string>& positional = split->positional;
    const std::size_t expected = *kind == CommandKind::Add ? 2 : 1;
    if (positional.size() != expected) {
        return {Errc::Invalid, "wrong number of arguments for " + arguments[0]};
    }
    if (*kind == CommandKind::Keygen) {
        command.keyBaseName = positional[0];
        return command;
    }
    if (*kind == CommandKind::Verify) {
        command.feedLocation = positional[0];
        if (command.publicKey.empty()) {
            return {Errc::Invalid, "--public-key is required"};
        }
        return command;
    }
    command.feedDirectory = positional[0];
    if (*kind == CommandKind::Add) {
        command.sourceDirectory = positional[1];
    }
    if (command.keyFile.empty()) {
        return {Errc::Invalid, "--key is required"};
    }
    if (*kind != CommandKind::Sign && command.version.empty()) {
        return {Errc::Invalid, "--version is required"};
    }
    return command;
}

} // namespace kvpublish
