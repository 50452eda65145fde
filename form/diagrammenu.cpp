/*
 * Writes the fault log to disk and puts the outcome into words. SaveTextFile opens, writes and
 * closes the file and reduces a system error to a SaveFailure, which SaveFailureText turns into
 * the warning's sentence.
 */
#include "diagrammenu.h"

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace
{

// Groups errno values by what the user can do about them. A value not listed, zero included,
// becomes NotWritten.
SaveFailure FailureOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return SaveFailure::NoSuchFolder;
    case EACCES:
    case EPERM:
    case EROFS:
        return SaveFailure::NotAllowed;
    case EISDIR:
        return SaveFailure::IsFolder;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return SaveFailure::DiskFull;
    default:
        return SaveFailure::NotWritten;
    }
}

// C stdio, not streams: the Windows program stays small.
std::FILE *OpenForWriting(const std::string &path)
{
#ifdef _WIN32
    // The path is UTF-8; Windows opens any name only by its UTF-16 spelling.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    // The length is passed explicitly, so n counts no terminating null; the wstring supplies its
    // own for _wfopen.
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    return _wfopen(wide.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

} // namespace

SaveResult SaveTextFile(const std::string &path, const std::string &text)
{
    // Cleared so that an error left by earlier code is not taken for this save's.
    errno = 0;
    std::FILE *file = path.empty() ? nullptr : OpenForWriting(path);
    if (!file)
        return {path.empty() ? SaveFailure::NoSuchFolder : FailureOf(errno)};
    // The flush brings out errors of buffered data here, while errno still tells their cause.
    const bool written =
        std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    // Kept before fclose, which may change errno. A failed write reports this value, a failed
    // close the newer one.
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        return {FailureOf(written ? errno : error)};
    return {};
}

std::string FileTypeText(const FileType &type)
{
    return std::string(type.description) + " (" + std::string(type.pattern) + ")";
}

std::string SaveFailureText(const std::string &path, SaveResult result)
{
    std::string why;
    switch (result.failure) {
    case SaveFailure::None:
        return {};
    case SaveFailure::NoSuchFolder:
        why = "no such folder";
        break;
    case SaveFailure::NotAllowed:
        why = "permission denied";
        break;
    case SaveFailure::IsFolder:
        why = "that is a folder";
        break;
    case SaveFailure::DiskFull:
        why = "the disk is full";
        break;
    case SaveFailure::NotWritten:
        why = "it could not be written";
        break;
    }
    return "The fault log could not be saved to " + path + ": " + why + ".";
}
