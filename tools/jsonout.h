#pragma once

#include "timetext.h"

#include <string>

// JSON text for glimtrace-cli's --json output, written by hand: a few flat objects need no
// library. Names and words (paths, USB strings, errors) are bytes that are mostly UTF-8: a
// well-formed UTF-8 character of more than one byte passes as it is; every other byte below
// 0x20, 0x7f and from 0x80 up is written \u00XX, its value.
std::string JsonString(const std::string &bytes);
// The board's reply is bytes, not text: every byte below 0x20, 0x7f and from 0x80 up is written
// \u00XX, so byte b reads back as the character U+00b.
std::string JsonBytes(const std::string &bytes);

// One JSON object, its members in the order they are added.
class JsonObject
{
public:
    JsonObject &text(const char *key, const std::string &value);
    JsonObject &bytes(const char *key, const std::string &value);
    JsonObject &number(const char *key, long long value);
    JsonObject &flag(const char *key, bool value);
    JsonObject &null(const char *key);
    // `json` is already JSON text (an array, an object).
    JsonObject &raw(const char *key, const std::string &json);
    std::string str() const { return "{" + m_body + "}"; }

private:
    // Starts the next member: its key written, the value to be appended to what it returns.
    std::string &key(const char *key);
    JsonObject &member(const char *key, const std::string &json);
    std::string m_body;
};
