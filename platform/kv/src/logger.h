#pragma once

#include <mutex>
#include <streambuf>
#include <string>

namespace kvupd {

// One message per sputn call, no trailing line break; the target may be swapped from any thread.
class Logger
{
public:
    void setBuffer(std::streambuf* buffer);
    void write(const std::string& message);

private:
    std::mutex mutex;
    std::streambuf* target = nullptr;
};

} // namespace kvupd
