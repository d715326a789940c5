// kvctl: the updater library on the command line. Exit status: the operation's UPD_RESULT, 64 for a usage error.

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kvoverrides.h>
#include <kvsys/terminal.h>
#include <kvsys/utf8path.h>

#include "korvaneversion.h"
#include "kvupd.h"
#include "progressbar.h"
#include "stderrlogbuffer.h"

namespace {

constexpr int usageError = 64;

const char* const usageText = "usage: kvctl [--root DIR] [--feed URL]... [--public-key KEY] [--offline]\n"
                              "             [--progress auto|bar|lines] COMMAND\n"
                              "       kvctl --help | --version\n"
                              "  --feed may be given once per mirror, most preferred first\n"
                              "commands:\n"
                              "  list                     the available versions as JSON\n"
                              "  installed                one line per installed version: VERSION<TAB>DIRECTORY\n"
                              "  install VERSION          install, update or repair (progress on standard error)\n"
                              "  check VERSION            check the installed files (12: damaged)\n"
                              "  remove VERSION\n"
                              "  exec-path VERSION [DEF]  the executable's path (DEF: default_exec)\n"
                              "  clean [MINUTES]          delete cached downloads older than MINUTES (default 30)\n"
                              "--progress: a bar on a terminal and lines elsewhere (auto), or one of them always\n";

enum class Request { Run, Help, Version };
enum class ProgressMode { Auto, Bar, Lines };

struct Options
{
    std::string root = ".";
    std::vector<std::string> feeds;
    std::optional<std::string> publicKey;
    bool offline = false;
    ProgressMode progress = ProgressMode::Auto;
    Request request = Request::Run;
    std::string command;
    std::vector<std::string> arguments;
};

int usage(const std::string& problem)
{
    if (!problem.empty()) {
        std::fprintf(stderr, "kvctl: %s\n", problem.c_str());
    }
    std::fputs(usageText, stderr);
    return usageError;
}

bool isHelpOption(const std::string& argument)
{
    return argument == "--help" || argument == "-h";
}

std::optional<ProgressMode> progressMode(const std::string& text)
{
    if (text == "auto") {
        return ProgressMode::Auto;
    }
    if (text == "bar") {
        return ProgressMode::Bar;
    }
    if (text == "lines") {
        return ProgressMode::Lines;
    }
    return std::nullopt;
}

// --progress MODE or --progress=MODE.
bool takeProgressMode(const std::string& value, Options& options, std::string& problem)
{
    const auto mode = progressMode(value);
    if (!mode) {
        problem = "--progress wants auto, bar or lines, not \"" + value + "\"";
        return false;
    }
    options.progress = *mode;
    return true;
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& problem)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool takesValue
            = argument == "--root" || argument == "--feed" || argument == "--public-key" || argument == "--progress";
        if (takesValue && i + 1 >= argc) {
            problem = argument + " needs a value";
            return std::nullopt;
        }
        if (isHelpOption(argument) || argument == "--version") {
            options.request = argument == "--version" ? Request::Version : Request::Help;
            return options;
        }
        if (argument == "--root") {
            options.root = argv[++i];
        } else if (argument == "--feed") {
            options.feeds.emplace_back(argv[++i]);
        } else if (argument == "--public-key") {
            options.publicKey = argv[++i];
        } else if (argument == "--offline") {
            options.offline = true;
        } else if (argument == "--progress" || argument.rfind("--progress=", 0) == 0) {
            const bool joined = argument != "--progress";
            if (!takeProgressMode(joined ? argument.substr(argument.find('=') + 1) : argv[++i], options, problem)) {
                return std::nullopt;
            }
        } else if (argument.rfind("--", 0) == 0) {
            problem = "unknown option " + argument;
            return std::nullopt;
        } else {
            break;
        }
    }
    if (i >= argc) {
        problem = "no command given";
        return std::nullopt;
    }
    options.command = argv[i++];
    for (; i < argc; ++i) {
        if (isHelpOption(argv[i])) { // "kvctl install --help"
            options.request = Request::Help;
        }
        options.arguments.emplace_back(argv[i]);
    }
    return options;
}

const char* stageName(kvupd::UPD_INSTALLATION_STAGE stage)
{
    switch (stage) {
    case kvupd::STAGE_PREPARING:
        return "preparing";
    case kvupd::STAGE_DOWNLOADING:
        return "downloading";
    case kvupd::STAGE_UNPACKING:
        return "unpacking";
    case kvupd::STAGE_APPLYING:
        return "applying";
    }
    return "unknown";
}

int listVersions(kvupd::KVUPD& updater)
{
    const auto versions = updater.getAvailableVersions();
    std::puts(versions.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return versions.is_null() ? kvupd::NOT_FOUND : kvupd::OK;
}

int listInstalled(kvupd::KVUPD& updater)
{
    for (const auto& [version, installation] : updater.getInstalledVersions()) {
        std::printf("%s\t%s\n", version.c_str(), installation.installationDirectory.c_str());
    }
    return kvupd::OK;
}

int installWithBar(kvupd::KVUPD& updater, const std::string& version, ProgressBar& bar)
{
    const auto progress = [&bar](uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes) {
        bar.setProgress(bytesPerSecond, bytesDownloaded, totalBytes);
        return true;
    };
    const auto stage = [&bar](kvupd::UPD_INSTALLATION_STAGE value) { bar.setStage(stageName(value)); };
    const int result = updater.installVersion(version, progress, stage);
    bar.finish();
    return result;
}

// Without a bar, one line per stage and per progress call, as scripts read them.
int install(kvupd::KVUPD& updater, const std::string& version, ProgressBar* bar)
{
    if (bar) {
        return installWithBar(updater, version, *bar);
    }
    const auto progress = [](uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes) {
        std::fprintf(stderr, "progress: %llu/%llu bytes, %llu bytes/s\n",
                     static_cast<unsigned long long>(bytesDownloaded), static_cast<unsigned long long>(totalBytes),
                     static_cast<unsigned long long>(bytesPerSecond));
        std::fflush(stderr);
        return true;
    };
    const auto stage = [](kvupd::UPD_INSTALLATION_STAGE value) {
        std::fprintf(stderr, "stage: %d %s\n", static_cast<int>(value), stageName(value));
        std::fflush(stderr);
    };
    return updater.installVersion(version, progress, stage);
}

int execPath(kvupd::KVUPD& updater, const std::string& version, const std::string& definition)
{
    if (!updater.getInstalledVersions().count(version)) {
        return kvupd::NOT_FOUND;
    }
    const auto path = updater.getAppExecutablePath(version, definition);
    if (!path || path->empty()) {
        return kvupd::APP_DEFINITION_ERROR;
    }
    std::printf("%s\n", kvsys::pathToUtf8(*path).c_str());
    return kvupd::OK;
}

std::optional<long> parseMinutes(const std::string& text)
{
    long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

int runCommand(const Options& options, kvupd::KVUPD& updater, ProgressBar* bar)
{
    const auto& command = options.command;
    const auto& args = options.arguments;
    if (command == "list" && args.empty()) {
        return listVersions(updater);
    }
    if (command == "installed" && args.empty()) {
        return listInstalled(updater);
    }
    if (command == "install" && args.size() == 1) {
        return install(updater, args[0], bar);
    }
    if (command == "check" && args.size() == 1) {
        return updater.checkFiles(args[0], std::nullopt);
    }
    if (command == "remove" && args.size() == 1) {
        return updater.removeVersion(args[0]);
    }
    if (command == "exec-path" && (args.size() == 1 || args.size() == 2)) {
        return execPath(updater, args[0], args.size() == 2 ? args[1] : "default_exec");
    }
    if (command == "clean" && args.size() <= 1) {
        const auto minutes = args.empty() ? std::optional<long>(30) : parseMinutes(args[0]);
        if (!minutes) {
            return usage("MINUTES must be a whole number");
        }
        return updater.cleanDownloads(std::chrono::minutes(*minutes)) ? kvupd::OK : kvupd::UNKNOWN_ERROR;
    }
    return usage("unknown command or wrong arguments: " + command);
}

bool isKnownCommand(const std::string& command)
{
    for (const char* known : {"list", "installed", "install", "check", "remove", "exec-path", "clean"}) {
        if (command == known) {
            return true;
        }
    }
    return false;
}

bool wantsBar(const Options& options)
{
    if (options.command != "install" || options.progress == ProgressMode::Lines) {
        return false;
    }
    return options.progress == ProgressMode::Bar || kvsys::isTerminal(stderr);
}

int answerRequest(Request request)
{
    if (request == Request::Help) {
        std::fputs(usageText, stdout);
    } else {
        std::printf("kvctl %s\n", korvane::projectVersion);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string problem;
    const auto options = parseOptions(argc, argv, problem);
    if (!options) {
        return usage(problem);
    }
    if (options->request != Request::Run) {
        return answerRequest(options->request);
    }
    if (!isKnownCommand(options->command)) {
        return usage("unknown command " + options->command);
    }
    kvupd::setSettingsOverrides(options->feeds, options->publicKey);
    std::unique_ptr<ProgressBar> bar;
    if (wantsBar(*options)) {
        bar = std::make_unique<ProgressBar>(kvsys::TerminalLine::standardError());
    }
    StderrLogBuffer log
        = bar ? StderrLogBuffer([&bar](std::string_view line) { bar->printLine(line); }) : StderrLogBuffer();
    kvupd::KVUPD updater(kvsys::pathFromUtf8(options->root), options->offline, &log);
    return runCommand(*options, updater, bar.get());
}
