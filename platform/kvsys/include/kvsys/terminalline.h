#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kvsys {

// One line of a terminal that shows a changing state in place. It is drawn with '\r' only (no control sequences,
// so it looks the same in every terminal and console), cut to the terminal's width, redrawn at most once per
// interval, and cleared before a line of text is printed, then drawn again under it. Not thread-safe: the owner
// serialises the calls.
class TerminalLine
{
public:
    using Clock = std::chrono::steady_clock;

    struct Device
    {
        std::function<void(std::string_view)> write; // writes and flushes
        std::function<int()> columns; // 0 when unknown
        std::function<Clock::time_point()> now;
    };
    // Standard error, the width of its terminal and the steady clock.
    static Device standardError();

    static constexpr std::chrono::milliseconds minimumInterval{100};

    // render(columns) gives the text for a width; the line cuts whatever is still longer.
    TerminalLine(Device output, std::function<std::string(std::size_t columns)> renderer);

    // Draws the state unless the last drawing is less than the interval ago; then it waits for a later call.
    void refresh();
    // Draws the state at once.
    void redraw();
    // Clears the line, prints text and a newline, and draws the line again below it.
    void printLine(std::string_view text);
    // Removes the line; the cursor stays at the start of the empty line.
    void clear();

    // The text as far as it fits in columns (UTF-8 aware; every character taken as one column wide).
    static std::string cut(std::string text, std::size_t columns);

private:
    std::string drawing(); // '\r' and the state's text, blanking what the last drawing left beyond it
    std::string clearing() const;

    Device device;
    std::function<std::string(std::size_t)> render;
    std::size_t drawnLength = 0;
    bool shown = false;
    Clock::time_point lastDraw;
};

} // namespace kvsys
