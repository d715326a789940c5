#include "addprogress.h"

#include <kvsys/progresstext.h>
#include <kvsys/terminal.h>

#include <chrono>
#include <system_error>

namespace kvpublish {

namespace {

// A rate over a shorter time says little.
constexpr double rateAfterSeconds = 0.2;

std::uint64_t sizeOf(const std::vector<SourceFile>& files)
{
    std::uint64_t total = 0;
    for (const SourceFile& file : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file.location, ec);
        total += ec ? 0 : size;
    }
    return total;
}

} // namespace

AddProgress::AddProgress(kvsys::TerminalLine::Device device, std::string versionName,
                         const std::vector<SourceFile>& sourceFiles)
    : version(std::move(versionName))
    , fileCount(sourceFiles.size())
    , totalBytes(sizeOf(sourceFiles))
    , now(device.now)
    , started(now())
    , line(std::move(device), [this](std::size_t) { return render(); })
{
    line.redraw();
}

std::unique_ptr<AddProgress> AddProgress::onTerminal(std::string versionName, const std::vector<SourceFile>& files)
{
    if (!kvsys::isTerminal(stderr)) {
        return nullptr;
    }
    return std::make_unique<AddProgress>(kvsys::TerminalLine::standardError(), std::move(versionName), files);
}

AddProgress::~AddProgress()
{
    line.clear();
}

ChunkingProgress AddProgress::observer()
{
    return [this](std::size_t filesDone, std::uint64_t bytesRead) { update(filesDone, bytesRead); };
}

void AddProgress::update(std::size_t filesDone, std::uint64_t bytesRead)
{
    files = filesDone;
    bytes = bytesRead;
    line.refresh();
}

std::string AddProgress::render() const
{
    std::string text = "adding " + version + ": " + std::to_string(files) + "/" + std::to_string(fileCount) + " files  "
        + kvsys::formatBytes(bytes) + " / " + kvsys::formatBytes(totalBytes);
    const double seconds = std::chrono::duration<double>(now() - started).count();
    if (seconds >= rateAfterSeconds) {
        const auto rate = static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds);
        text += "  " + kvsys::formatBytes(rate) + "/s";
    }
    return text;
}

} // namespace kvpublish
