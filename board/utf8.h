#pragma once

// Names the system hands over (device paths, USB strings) are bytes, mostly UTF-8. Where text
// must be well-formed (JSON, XML), a well-formed UTF-8 character passes as it is and every other
// byte is written so that it can be told.
#include <cstddef>
#include <string>
#include <string_view>

// The length (2 to 4) of the well-formed UTF-8 character of more than one byte at `at`, or 0:
// ASCII, a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short.
inline std::size_t Utf8CharacterLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        low = b == 0xe0 ? 0xa0 : 0x80;  // overlong below U+0800
        high = b == 0xed ? 0x9f : 0xbf; // surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        low = b == 0xf0 ? 0x90 : 0x80;  // overlong below U+10000
        high = b == 0xf4 ? 0x8f : 0xbf; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (at + n > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf)
            return 0;
    return n;
}

// `bytes` as text for formats that take nothing but well-formed UTF-8 without control characters
// (XML, Prometheus' label values): a UTF-8 character passes as it is, and every other byte (a
// control byte, one that is not UTF-8, and U+FFFE and U+FFFF, which XML refuses) becomes the
// visible text \xHH. A backslash is written \x5c, so that the text \x01 in a name is never read
// as the byte 0x01: two names that differ stay two.
inline std::string Utf8OrHex(std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (const std::size_t n = Utf8CharacterLength(bytes, i); n > 0) {
            if (!(n == 3 && c == 0xef && static_cast<unsigned char>(bytes[i + 1]) == 0xbf &&
                  static_cast<unsigned char>(bytes[i + 2]) >= 0xbe)) {
                out.append(bytes, i, n);
                i += n - 1;
                continue;
            }
        }
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

// Device strings as text in HTML or XML (the wall's pages, the SVG picture): Utf8OrHex's bytes,
// with the five characters that could open or close markup as entities.
inline std::string MarkupText(const std::string &bytes)
{
    std::string out;
    for (char c : Utf8OrHex(bytes)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
