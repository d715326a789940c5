#include <kvsys/timetext.h>

#include <cstdio>

namespace kvsys {

namespace chr = std::chrono;

namespace {

// Reads exactly `digits` decimal digits at `pos`.
std::optional<int> number(std::string_view text, std::size_t pos, std::size_t digits)
{
    if (pos + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<chr::year_month_day> parseDate(std::string_view text)
{
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto y = number(text, 0, 4);
    const auto m = number(text, 5, 2);
    const auto d = number(text, 8, 2);
    if (!y || !m || !d) {
        return std::nullopt;
    }
    const chr::year_month_day date{chr::year(*y), chr::month(static_cast<unsigned>(*m)),
                                   chr::day(static_cast<unsigned>(*d))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::string twoDigits(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02u", value % 100);
    return text;
}

std::string dateText(const chr::year_month_day& date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

} // namespace

bool isCalendarDate(std::string_view text)
{
    return text.size() == 10 && parseDate(text).has_value();
}

std::optional<UtcSeconds> parseRfc3339(std::string_view text)
{
    const auto date = parseDate(text);
    if (!date || text.size() < 20 || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto hour = number(text, 11, 2);
    const auto minute = number(text, 14, 2);
    const auto second = number(text, 17, 2);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    if (text[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            ++pos;
        }
        if (pos == start) {
            return std::nullopt;
        }
    }
    chr::seconds offset{0};
    const std::string_view zone = text.substr(pos);
    if (zone == "Z" || zone == "z") {
        offset = chr::seconds{0};
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        const auto offsetHours = number(zone, 1, 2);
        const auto offsetMinutes = number(zone, 4, 2);
        if (!offsetHours || !offsetMinutes || *offsetHours > 23 || *offsetMinutes > 59) {
            return std::nullopt;
        }
        offset = chr::hours(*offsetHours) + chr::minutes(*offsetMinutes);
        if (zone[0] == '-') {
            offset = -offset;
        }
    } else {
        return std::nullopt;
    }
    const UtcSeconds local = chr::sys_days(*date) + chr::hours(*hour) + chr::minutes(*minute) + chr::seconds(*second);
    return local - offset;
}

std::string formatRfc3339(UtcSeconds time)
{
    const auto day = chr::floor<chr::days>(time);
    const chr::hh_mm_ss clock{time - day};
    return dateText(chr::year_month_day{day}) + "T" + twoDigits(static_cast<unsigned>(clock.hours().count())) + ":"
        + twoDigits(static_cast<unsigned>(clock.minutes().count())) + ":"
        + twoDigits(static_cast<unsigned>(clock.seconds().count())) + "Z";
}

std::string todayUtcDate()
{
    return dateText(chr::year_month_day{chr::floor<chr::days>(nowUtc())});
}

UtcSeconds nowUtc()
{
    return chr::floor<chr::seconds>(chr::system_clock::now());
}

} // namespace kvsys
