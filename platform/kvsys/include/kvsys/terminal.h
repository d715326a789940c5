#pragma once

#include <cstdio>

namespace kvsys {

// Whether a person reads the stream as it is written: a terminal, or a console on Windows.
bool isTerminal(std::FILE* stream);

// The width of the stream's terminal in columns; 0 when it is no terminal or does not say.
int terminalColumns(std::FILE* stream);

} // namespace kvsys
