#pragma once

// Names the system hands over (device paths, USB strings) are bytes, mostly UTF-8. Where text
// must be well-formed (JSON, XML), a well-formed UTF-8 character passes as it is and every other
// byte is written so that it can be told.
#include <cstddef>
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
