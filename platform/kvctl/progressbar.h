#pragma once

#include <kvsys/terminalline.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// The progress of kvctl install on a terminal, one line redrawn in place:
//   downloading  42% [############----------------]  12.3 MiB / 29.1 MiB  2.1 MiB/s  0:08 left
// The library reports from its own threads, and its log lines come through printLine; every call is serialised.
class ProgressBar
{
public:
    explicit ProgressBar(kvsys::TerminalLine::Device device);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // A new stage shows at once, without the figures of the one before.
    void setStage(std::string name);
    // Drawn at most ten times a second.
    void setProgress(std::uint64_t bytesPerSecond, std::uint64_t bytesDone, std::uint64_t totalBytes);
    // A line of the library's log, printed above the bar.
    void printLine(std::string_view text);
    // Removes the bar: the library's last log lines say how the installation ended.
    void finish();

private:
    std::string render(std::size_t columns) const;
    std::string figures() const;

    std::mutex mutex;
    std::string stage;
    bool haveFigures = false;
    std::uint64_t rate = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    kvsys::TerminalLine line;
};
