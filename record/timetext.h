#pragma once

#include <chrono>
#include <string>

// Local time as ISO 8601 with milliseconds and the offset from UTC: 2024-05-01T14:03:07.125+02:00.
std::string IsoTime(std::chrono::system_clock::time_point time);
// Local time of day with milliseconds: 10:42:07.512.
std::string TimeOfDay(std::chrono::system_clock::time_point time);
