#include "timetext.h"

#include <cstdio>
#include <ctime>

namespace
{

// Seconds since 1970 of a broken-down time taken as UTC (days from the civil calendar).
[[maybe_unused]] long long SecondsAsIfUtc(const std::tm &t)
{
    const int m = t.tm_mon + 1;
    const int y = t.tm_year + 1900 - (m <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t.tm_mday - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097LL + doe - 719468;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

} // namespace

std::string IsoTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm local{};
#ifdef _WIN32
    // The C library there has no offset in its broken-down time: the local time read as if it
    // were UTC, less the true instant, is the offset.
    localtime_s(&local, &seconds);
    const long offsetSeconds = static_cast<long>(SecondsAsIfUtc(local) - seconds);
#else
    localtime_r(&seconds, &local);
    const long offsetSeconds = local.tm_gmtoff;
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = offsetSeconds / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char rest[48];
    std::snprintf(rest, sizeof rest, ".%03ld%c%02ld:%02ld", millis, offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return std::string(stamp) + rest;
}

std::string TimeOfDay(std::chrono::system_clock::time_point time)
{
    // The ISO form's "hh:mm:ss.mmm", between the date's "T" and the offset.
    const std::string iso = IsoTime(time);
    return iso.substr(11, 12);
}
