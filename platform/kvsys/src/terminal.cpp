#include "kvsys/terminal.h"

#include "windowsapi.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace kvsys {

#if defined(_WIN32)

namespace {

HANDLE consoleHandle(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

bool isTerminal(std::FILE* stream)
{
    // _isatty is also true for NUL and other character devices; only a console has a console mode.
    DWORD mode = 0;
    return _isatty(_fileno(stream)) != 0 && GetConsoleMode(consoleHandle(stream), &mode) != 0;
}

int terminalColumns(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(consoleHandle(stream), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

#else

bool isTerminal(std::FILE* stream)
{
    return ::isatty(fileno(stream)) != 0;
}

int terminalColumns(std::FILE* stream)
{
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

#endif

} // namespace kvsys
