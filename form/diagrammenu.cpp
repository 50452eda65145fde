#include "diagrammenu.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace
{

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

} // namespace

SaveResult SaveTextFile(const std::string &path, const std::string &text)
{
    const std::filesystem::path file(
        std::u8string(reinterpret_cast<const char8_t *>(path.data()), path.size()));
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return {FailureOf(errno)};
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (out)
        out.close();
    if (!out)
        return {FailureOf(errno)};
    return {};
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
