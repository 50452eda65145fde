#include "jsonout.h"

#include <cstdio>
#include <ctime>

std::string JsonString(const std::string &bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out + "\"";
}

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

JsonObject &JsonObject::member(const char *key, const std::string &json)
{
    if (!m_body.empty())
        m_body += ",";
    m_body += JsonString(key) + ":" + json;
    return *this;
}

JsonObject &JsonObject::text(const char *key, const std::string &value)
{
    return member(key, JsonString(value));
}

JsonObject &JsonObject::number(const char *key, long long value)
{
    return member(key, std::to_string(value));
}

JsonObject &JsonObject::flag(const char *key, bool value)
{
    return member(key, value ? "true" : "false");
}

JsonObject &JsonObject::null(const char *key)
{
    return member(key, "null");
}

JsonObject &JsonObject::raw(const char *key, const std::string &json)
{
    return member(key, json);
}
