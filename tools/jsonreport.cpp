#include "jsonreport.h"

namespace
{

std::string FlagString(const LedFlags &flags)
{
    std::string text;
    for (auto f : flags)
        text += f ? '1' : '0';
    return text;
}

// [{"position":5,"colour":"red"}, ...] in channel order of position, then colour.
std::string FailedChannelsJson(const LedFlags &flags)
{
    static const char *colours[] = {"red", "green", "blue"};
    std::string json = "[";
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 3; ++c)
            if (!flags[LedFlagIndex(p, c)]) {
                if (json.size() > 1)
                    json += ",";
                json += JsonObject().number("position", p).text("colour", colours[c]).str();
            }
    return json + "]";
}

} // namespace

JsonObject &TextOrNull(JsonObject &j, const char *key, const std::string &value)
{
    return value.empty() ? j.null(key) : j.text(key, value);
}

JsonObject &ComOrNull(JsonObject &j, int n)
{
    return n > 0 ? j.number("com", n) : j.null("com");
}

JsonObject &ErrorAndCode(JsonObject &j, const std::string &error, const std::string &code)
{
    TextOrNull(j, "error", error);
    return TextOrNull(j, "code", error.empty() ? std::string() : code);
}

std::string RunJson(const Run &r, int run)
{
    const bool valid = r.detection == Detection::Valid;
    JsonObject j;
    j.text("kind", "detection").text("time", IsoTime(r.time)).number("run", run);
    ComOrNull(j, r.com).text("path", r.path);
    TextOrNull(j, "board", r.board);
    j.flag("valid", valid).flag("gone", r.detection == Detection::BoardGone);
    // The reply text as the window shows it: what arrived, up to the first zero byte.
    j.number("bytes", static_cast<long long>(r.received.size()))
        .bytes("reply", r.received.substr(0, r.received.find('\0')));
    if (valid)
        j.text("flags", FlagString(r.flags)).raw("failed", FailedChannelsJson(r.flags));
    else
        j.null("flags").null("failed");
    j.number("status", r.status);
    return ErrorAndCode(j, r.error, r.code).str();
}

std::string NoBoardJson(int com, const std::string &path, const std::string &board, int status,
                        const std::string &error, const std::string &code)
{
    JsonObject j;
    j.text("kind", "error").text("time", IsoTime(std::chrono::system_clock::now())).null("run");
    ComOrNull(j, com);
    TextOrNull(j, "path", path);
    TextOrNull(j, "board", board);
    j.flag("valid", false).flag("gone", false).number("bytes", 0).null("reply");
    j.null("flags").null("failed").number("status", status);
    return ErrorAndCode(j, error, code).str();
}
