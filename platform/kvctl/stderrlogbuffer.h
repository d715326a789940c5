#pragma once

#include <streambuf>

// The library writes one message per sputn; each becomes one line on standard error.
class StderrLogBuffer : public std::streambuf
{
protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type character) override;
};
