#include "logger.h"

namespace kvupd {

void Logger::setBuffer(std::streambuf* buffer)
{
    std::lock_guard lock(mutex);
    target = buffer;
}

void Logger::write(const std::string& message)
{
    std::lock_guard lock(mutex);
    if (!target) {
        return;
    }
    try {
        target->sputn(message.data(), static_cast<std::streamsize>(message.size()));
    } catch (...) {
        // A failing log target must not fail the operation that logs.
    }
}

} // namespace kvupd
