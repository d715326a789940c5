#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kvsys {

// Why a job of the base failed; each layer above has a code enum of its own.
enum class Errc { Ok = 0, NotFound, TooLarge, IoError, Busy, Invalid };

// An outcome: a code whose zero value means success and, on failure, one English sentence saying why.
// True on success, in every layer that uses it.
template<class Code> struct BasicStatus
{
    Code code{};
    std::string message;

    BasicStatus() = default;
    BasicStatus(Code c, std::string m)
        : code(c)
        , message(std::move(m))
    { }

    bool ok() const { return code == Code{}; }
    explicit operator bool() const { return ok(); }
};

// A value on success, otherwise the status that says why there is none.
template<class T, class Code> class BasicResult
{
public:
    BasicResult(T value)
        : stored(std::move(value))
    { }
    BasicResult(BasicStatus<Code> failure)
        : outcome(std::move(failure))
    { }
    BasicResult(Code code, std::string message)
        : outcome(code, std::move(message))
    { }

    bool ok() const { return stored.has_value(); }
    explicit operator bool() const { return ok(); }
    const BasicStatus<Code>& status() const { return outcome; }

    T& value() { return *stored; }
    const T& value() const { return *stored; }
    T& operator*() { return *stored; }
    const T& operator*() const { return *stored; }
    T* operator->() { return &*stored; }
    const T* operator->() const { return &*stored; }

private:
    std::optional<T> stored;
    BasicStatus<Code> outcome;
};

using Status = BasicStatus<Errc>;
template<class T> using Result = BasicResult<T, Errc>;

} // namespace kvsys
