#include "progressbar.h"

#include <kvsys/progresstext.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t stageWidth = 11; // "downloading"
constexpr std::size_t widestGraph = 30;
constexpr std::size_t narrowestGraph = 10;

std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

// done of total as a share; doubles, since bytes times 100 could overflow.
double share(std::uint64_t done, std::uint64_t total)
{
    return total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
}

std::string graph(double part, std::size_t width)
{
    const auto filled = std::min(width, static_cast<std::size_t>(part * static_cast<double>(width)));
    return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

} // namespace

ProgressBar::ProgressBar(kvsys::TerminalLine::Device device)
    : line(std::move(device), [this](std::size_t columns) { return render(columns); })
{ }

void ProgressBar::setStage(std::string name)
{
    std::lock_guard lock(mutex);
    stage = std::move(name);
    haveFigures = false;
    line.redraw();
}

void ProgressBar::setProgress(std::uint64_t bytesPerSecond, std::uint64_t bytesDone, std::uint64_t totalBytes)
{
    std::lock_guard lock(mutex);
    rate = bytesPerSecond;
    done = std::min(bytesDone, totalBytes);
    total = totalBytes;
    haveFigures = true;
    line.refresh();
}

void ProgressBar::printLine(std::string_view text)
{
    std::lock_guard lock(mutex);
    line.printLine(text);
}

void ProgressBar::finish()
{
    std::lock_guard lock(mutex);
    line.clear();
}

// "  12.3 MiB / 29.1 MiB  2.1 MiB/s  0:08 left"; no rate nor time left while the library has no estimate.
std::string ProgressBar::figures() const
{
    std::string text = "  " + kvsys::formatBytes(done) + " / " + kvsys::formatBytes(total);
    if (rate > 0) {
        const auto secondsLeft = static_cast<std::int64_t>((total - done + rate - 1) / rate);
        text += "  " + kvsys::formatBytes(rate) + "/s  " + kvsys::formatDuration(std::chrono::seconds(secondsLeft))
            + " left";
    }
    return text;
}

// The graph takes what the texts leave of the width, and is left out below a useful size.
std::string ProgressBar::render(std::size_t columns) const
{
    if (!haveFigures) {
        return stage;
    }
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3u%%", static_cast<unsigned>(share(done, total) * 100));
    const std::string head = padded(stage, stageWidth) + " " + percent;
    const std::string tail = figures();
    const std::size_t used = head.size() + tail.size() + 3; // " [" and "]"
    const std::size_t room = columns > used ? std::min(columns - used, widestGraph) : 0;
    if (room < narrowestGraph) {
        return head + tail;
    }
    return head + " " + graph(share(done, total), room) + tail;
}
