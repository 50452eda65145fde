#pragma once

// Text inside the programs is UTF-8 on every system. Windows' own calls take UTF-16: names are
// widened at the call and narrowed when they come back, so that a file or port named in any
// script (ログ.csv, Ζήτα.csv) is the one the user typed, whatever the ANSI code page.
#ifdef _WIN32
#include <filesystem>
#include <string>
#include <windows.h>

inline std::wstring WideFromUtf8(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

inline std::string Utf8FromWide(const std::wstring &wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr,
                            nullptr);
    return text;
}

// A file's UTF-8 path as the wide calls take it. Past MAX_PATH the plain form is refused, so a
// long path is made absolute and given the "\\?\" form (which takes no "/" and no "..": the full
// path has neither). Paths in that form already, and device paths ("\\.\COM5"), pass as they are.
inline std::wstring WideFilePath(const std::string &path)
{
    std::wstring wide = WideFromUtf8(path);
    if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0 ||
        wide.rfind(L"\\\\.\\", 0) == 0)
        return wide;
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return wide;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return wide;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) // a share: \\server\share\... is \\?\UNC\server\share\...
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// std::filesystem reads a narrow string in the ANSI code page on Windows: paths go through these.
inline std::filesystem::path PathFromUtf8(const std::string &path)
{
    return std::filesystem::path(WideFilePath(path));
}

inline std::string Utf8FromPath(const std::filesystem::path &path)
{
    return Utf8FromWide(path.wstring());
}
#else
#include <filesystem>
#include <string>

inline std::filesystem::path PathFromUtf8(const std::string &path)
{
    return std::filesystem::path(path);
}

inline std::string Utf8FromPath(const std::filesystem::path &path)
{
    return path.string();
}
#endif
