#pragma once

#include <functional>
#include <streambuf>
#include <string_view>

// The library writes one message per sputn; each becomes one line on standard error, or goes to the line writer
// given (the progress bar, which clears itself around it).
class StderrLogBuffer : public std::streambuf
{
public:
    StderrLogBuffer() = default;
    explicit StderrLogBuffer(std::function<void(std::string_view)> lineWriter);

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type character) override;

private:
    std::function<void(std::string_view)> writeLine;
};
