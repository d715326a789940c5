#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kvpublish {

// A value or the reason there is none.
template<class T> struct Result
{
    std::optional<T> value;
    std::string error;

    static Result success(T v) { return Result{std::move(v), {}}; }
    static Result failure(std::string message) { return Result{std::nullopt, std::move(message)}; }
    explicit operator bool() const { return value.has_value(); }
};

// No value means success.
using Error = std::optional<std::string>;

} // namespace kvpublish
