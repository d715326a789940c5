#include "stderrlogbuffer.h"

#include <cstdio>
#include <string>
#include <utility>

StderrLogBuffer::StderrLogBuffer(std::function<void(std::string_view)> lineWriter)
    : writeLine(std::move(lineWriter))
{ }

std::streamsize StderrLogBuffer::xsputn(const char* text, std::streamsize count)
{
    if (writeLine) {
        writeLine(std::string_view(text, static_cast<size_t>(count)));
        return count;
    }
    std::string line(text, static_cast<size_t>(count));
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return count;
}

StderrLogBuffer::int_type StderrLogBuffer::overflow(int_type character)
{
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
        std::fputc(traits_type::to_char_type(character), stderr);
    }
    return traits_type::not_eof(character);
}
