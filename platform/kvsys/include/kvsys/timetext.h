#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kvsys {

using UtcSeconds = std::chrono::sys_seconds;

// YYYY-MM-DD naming a real calendar day.
bool isCalendarDate(std::string_view text);

// A strict RFC 3339 date-time ("2027-06-30T00:00:00Z", "2027-06-30T02:00:00.5+02:00") to UTC: a real calendar day,
// 'T' between date and time, seconds up to 59 (an expiry needs no leap second), offsets up to ±23:59.
std::optional<UtcSeconds> parseRfc3339(std::string_view text);

// "2027-06-30T00:00:00Z"
std::string formatRfc3339(UtcSeconds time);

// Today's UTC date as YYYY-MM-DD.
std::string todayUtcDate();

UtcSeconds nowUtc();

} // namespace kvsys
