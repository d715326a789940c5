// kvpublish: builds and signs a release feed from directories.

#include "commandline.h"
#include "commands.h"
#include "korvaneversion.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 64;

int run(const std::vector<std::string>& arguments)
{
    using namespace kvpublish;
    const auto command = parseCommandLine(arguments);
    if (!command) {
        std::cerr << "kvpublish: " << command.status().message << "\n" << usageText;
        return exitUsage;
    }
    kvsys::Status status;
    switch (command->kind) {
    case CommandKind::Help:
        std::cout << usageText;
        return 0;
    case CommandKind::Version:
        std::cout << "kvpublish " << korvane::projectVersion << "\n";
        return 0;
    case CommandKind::Keygen:
        status = runKeygen(*command);
        break;
    case CommandKind::Add:
        status = runAdd(*command);
        break;
    case CommandKind::Remove:
        status = runRemove(*command);
        break;
    case CommandKind::Sign:
        status = runSign(*command);
        break;
    case CommandKind::Verify:
        status = runVerify(*command);
        break;
    }
    if (!status) {
        std::cerr << "kvpublish: " << status.message << "\n";
        return exitFailure;
    }
    return 0;
}

// The arguments after the program name, as UTF-8.
std::vector<std::string> utf8Arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
{
#if defined(_WIN32)
    // argv holds the ANSI code page's text; the wide command line holds every path as it is.
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? size - 1 : 0, '\0');
        if (size > 1) {
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        }
        arguments.push_back(std::move(text));
    }
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments = utf8Arguments(argc, argv);
    try {
        return run(arguments);
    } catch (const std::exception& e) {
        std::cerr << "kvpublish: " << e.what() << "\n";
        return exitFailure;
    }
}
