#pragma once

#include "manifestbuilder.h"
#include "sourcetree.h"

#include <kvsys/terminalline.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kvpublish {

// What add shows on a terminal while it chunks and compresses a version, one line redrawn in place:
//   adding 1.2.0: 12/340 files  120.5 MiB / 2.1 GiB  85.3 MiB/s
// The line is gone when this ends, before the summary or a failure is printed.
class AddProgress
{
public:
    AddProgress(kvsys::TerminalLine::Device device, std::string version, const std::vector<SourceFile>& files);
    ~AddProgress();
    // On standard error when it is a terminal, else none.
    static std::unique_ptr<AddProgress> onTerminal(std::string version, const std::vector<SourceFile>& files);
    AddProgress(const AddProgress&) = delete;
    AddProgress& operator=(const AddProgress&) = delete;

    // For buildManifest; valid while this lives.
    ChunkingProgress observer();

private:
    void update(std::size_t filesDone, std::uint64_t bytesRead);
    std::string render() const;

    const std::string version;
    const std::size_t fileCount;
    const std::uint64_t totalBytes;
    const std::function<kvsys::TerminalLine::Clock::time_point()> now;
    const kvsys::TerminalLine::Clock::time_point started;
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    kvsys::TerminalLine line;
};

} // namespace kvpublish
