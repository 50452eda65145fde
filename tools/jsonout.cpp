#include "jsonout.h"

#include "utf8.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace
{

// Appends the quoted text to `out` in place: a detection's line is built on every tick of every
// board, and temporaries a member would cost most of its time.
void QuoteInto(std::string &out, const std::string &bytes, bool utf8)
{
    static const char hex[] = "0123456789abcdef";
    out.reserve(out.size() + bytes.size() + 2);
    out += '"';
    std::size_t plain = 0; // where the run of bytes that pass as they are began
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            continue;
        if (const std::size_t n = utf8 && c >= 0x80 ? Utf8CharacterLength(bytes, i) : 0; n > 0) {
            i += n - 1;
            continue;
        }
        out.append(bytes, plain, i - plain);
        plain = i + 1;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    out.append(bytes, plain, bytes.size() - plain);
    out += '"';
}

} // namespace

std::string JsonString(const std::string &bytes)
{
    std::string out;
    QuoteInto(out, bytes, true);
    return out;
}

std::string JsonBytes(const std::string &bytes)
{
    std::string out;
    QuoteInto(out, bytes, false);
    return out;
}

std::string &JsonObject::key(const char *key)
{
    if (!m_body.empty())
        m_body += ',';
    else
        m_body.reserve(384);
    // Keys are plain ASCII names of ours.
    m_body += '"';
    m_body += key;
    m_body += "\":";
    return m_body;
}

JsonObject &JsonObject::member(const char *name, const std::string &json)
{
    key(name) += json;
    return *this;
}

JsonObject &JsonObject::text(const char *name, const std::string &value)
{
    QuoteInto(key(name), value, true);
    return *this;
}

JsonObject &JsonObject::bytes(const char *name, const std::string &value)
{
    QuoteInto(key(name), value, false);
    return *this;
}

JsonObject &JsonObject::number(const char *name, long long value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    key(name).append(digits, end);
    return *this;
}

JsonObject &JsonObject::flag(const char *name, bool value)
{
    key(name) += value ? "true" : "false";
    return *this;
}

JsonObject &JsonObject::null(const char *name)
{
    key(name) += "null";
    return *this;
}

JsonObject &JsonObject::raw(const char *key, const std::string &json)
{
    return member(key, json);
}
