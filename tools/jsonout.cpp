#include "jsonout.h"

#include "utf8.h"

#include <cstdio>
#include <ctime>

namespace
{

std::string Quoted(const std::string &bytes, bool utf8)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (const std::size_t n = utf8 ? Utf8CharacterLength(bytes, i) : 0; n > 0) {
            out.append(bytes, i, n);
            i += n - 1;
        } else if (c == '"' || c == '\\') {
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

} // namespace

std::string JsonString(const std::string &bytes)
{
    return Quoted(bytes, true);
}

std::string JsonBytes(const std::string &bytes)
{
    return Quoted(bytes, false);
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

JsonObject &JsonObject::bytes(const char *key, const std::string &value)
{
    return member(key, JsonBytes(value));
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
