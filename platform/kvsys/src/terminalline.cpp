#include "kvsys/terminalline.h"

#include "kvsys/terminal.h"

#include <cstdio>
#include <utility>

namespace kvsys {

namespace {

constexpr std::size_t unknownWidth = 80;

std::size_t columnsOf(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

} // namespace

TerminalLine::Device TerminalLine::standardError()
{
    return Device{[](std::string_view text) {
                      std::fwrite(text.data(), 1, text.size(), stderr);
                      std::fflush(stderr);
                  },
                  [] { return terminalColumns(stderr); }, [] { return Clock::now(); }};
}

TerminalLine::TerminalLine(Device output, std::function<std::string(std::size_t columns)> renderer)
    : device(std::move(output))
    , render(std::move(renderer))
{ }

std::string TerminalLine::cut(std::string text, std::size_t columns)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            continue;
        }
        if (seen == columns) {
            text.resize(i);
            break;
        }
        ++seen;
    }
    return text;
}

std::string TerminalLine::drawing()
{
    const int reported = device.columns();
    const std::size_t width = reported > 0 ? static_cast<std::size_t>(reported) : unknownWidth;
    // Never the last column: a terminal that wraps there would take the next '\r' to a new row.
    const std::size_t usable = width > 1 ? width - 1 : 1;
    const std::string text = cut(render(usable), usable);
    const std::size_t length = columnsOf(text);
    std::string out = "\r" + text;
    if (drawnLength > length) {
        out.append(drawnLength - length, ' ');
    }
    drawnLength = length;
    shown = true;
    lastDraw = device.now();
    return out;
}

std::string TerminalLine::clearing() const
{
    return shown ? "\r" + std::string(drawnLength, ' ') + "\r" : std::string();
}

void TerminalLine::refresh()
{
    if (shown && device.now() - lastDraw < minimumInterval) {
        return;
    }
    device.write(drawing());
}

void TerminalLine::redraw()
{
    device.write(drawing());
}

void TerminalLine::printLine(std::string_view text)
{
    std::string out = clearing();
    out.append(text);
    out += '\n';
    if (shown) {
        drawnLength = 0; // the new row is empty
        out += drawing();
    }
    device.write(out);
}

void TerminalLine::clear()
{
    if (shown) {
        device.write(clearing());
    }
    shown = false;
    drawnLength = 0;
}

} // namespace kvsys
