#pragma once

#include <streambuf>

// Turns what the updater library writes into its log stream into Qt debug messages, one per write.
// No put area is ever set, so every write arrives at once through overflow or xsputn.
class windowbuf : public std::streambuf
{
public:
    ~windowbuf() override = default;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int sync() override;
};
