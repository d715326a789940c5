// kvpublish: builds and signs a release feed from directories.

#include "commandline.h"
#include "commands.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 64;

int run(const std::vector<std::string>& arguments)
{
    using namespace kvpublish;
    const auto command = parseCommandLine(arguments);
    if (!command) {
        std::cerr << "kvpublish: " << command.error << "\n" << usageText;
        return exitUsage;
    }
    Error error;
    switch (command.value->kind) {
    case CommandKind::Help:
        std::cout << usageText;
        return 0;
    case CommandKind::Keygen:
        error = runKeygen(*command.value);
        break;
    case CommandKind::Add:
        error = runAdd(*command.value);
        break;
    case CommandKind::Remove:
        error = runRemove(*command.value);
        break;
    case CommandKind::Sign:
        error = runSign(*command.value);
        break;
    }
    if (error) {
        std::cerr << "kvpublish: " << *error << "\n";
        return exitFailure;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments are taken as UTF-8 (on Windows the build sets the UTF-8 code page for the process).
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return run(arguments);
    } catch (const std::exception& e) {
        std::cerr << "kvpublish: " << e.what() << "\n";
        return exitFailure;
    }
}
