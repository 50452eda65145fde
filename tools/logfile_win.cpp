/*
 * Gives LogFile its open file on Windows: one handle, a lock on a single byte, reads at an offset,
 * and writes after a seek to the end. Finding the end and writing there are separate steps, so
 * appends stay whole among several programs only while each holds the lock from lock() to
 * unlock(). Open turns away folders by their attributes and devices or pipes by the type of the
 * opened handle, then passes the handle to a WinFile, which closes it.
 */
#include "logfile_os.h"

#include <chrono>
#include <thread>
#include <windows.h>

namespace
{

constexpr std::chrono::milliseconds kLockRetry{10};

std::string ErrorWords(DWORD error)
{
    char *text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    // With no system text for the code, the number stands in, as in "error 1234".
    std::string words = n > 0 && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text)
        LocalFree(text);
    // System messages end in a full stop and a line end, which would break the sentence they are
    // put into: "Access is denied." with its line end becomes "access is denied".
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' &&
        words[1] <= 'z')
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

class WinFile : public LogFile::File
{
public:
    explicit WinFile(HANDLE h) : m_h(h) {}
    ~WinFile() override { CloseHandle(m_h); }

    Lock lock(std::string &why, std::chrono::milliseconds wait) override
    {
        // A byte far past any log's end: the lock keeps readers out of nothing.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            OVERLAPPED at{};
            at.OffsetHigh = 0x7fffffff;
            if (LockFileEx(m_h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
                return Lock::Taken;
            const DWORD error = GetLastError();
            // Both codes mean that the byte is held elsewhere and are worth another try; any other
            // ends the wait at once.
            if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
                why = ErrorWords(error);
                return Lock::Failed;
            }
            // Checked after the attempt, so a wait of 0 still tries once.
            if (std::chrono::steady_clock::now() >= deadline) {
                return Lock::Busy;
            }
            std::this_thread::sleep_for(kLockRetry);
        }
    }
    void unlock() override
    {
        // Must name the same offset and length as lock(), or the byte stays locked.
        OVERLAPPED at{};
        at.OffsetHigh = 0x7fffffff;
        UnlockFileEx(m_h, 0, 1, 0, &at);
    }

    long long size(std::string &why) override
    {
        LARGE_INTEGER n{};
        if (!GetFileSizeEx(m_h, &n)) {
            why = ErrorWords(GetLastError());
            return -1;
        }
        return n.QuadPart;
    }

    std::string readAt(long long offset, std::size_t n) override
    {
        std::string bytes(n, '\0');
        OVERLAPPED at{};
        // The 64-bit offset is split into halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
        at.Offset = DWORD(offset & 0xffffffff);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        // Reading at or past the end fails here instead of returning 0 bytes; like any other error
        // it gives an empty string.
        if (!ReadFile(m_h, bytes.data(), DWORD(n), &got, &at))
            got = 0;
        bytes.resize(got);
        return bytes;
    }

    bool writeAtEnd(const std::string &data, std::string &why) override
    {
        // Under the lock the end stays where it is found.
        LARGE_INTEGER zero{};
        // readAt and truncate move the handle's file pointer, so the end is sought anew for each
        // append. The writes below then advance the pointer themselves.
        if (!SetFilePointerEx(m_h, zero, nullptr, FILE_END)) {
            why = ErrorWords(GetLastError());
            return false;
        }
        std::size_t done = 0;
        while (done < data.size()) {
            DWORD wrote = 0;
            if (!WriteFile(m_h, data.data() + done, DWORD(data.size() - done), &wrote, nullptr)) {
                why = ErrorWords(GetLastError());
                return false;
            }
            // Without this, a write that succeeds with 0 bytes would repeat forever.
            if (wrote == 0) {
                why = ErrorWords(ERROR_DISK_FULL);
                return false;
            }
            done += wrote;
        }
        return true;
    }

    void truncate(long long size) override
    {
        LARGE_INTEGER at{};
        at.QuadPart = size;
        // SetEndOfFile cuts at the file pointer, so after a failed seek it must not run: it would
        // cut wherever the pointer happened to be.
        if (SetFilePointerEx(m_h, at, nullptr, FILE_BEGIN))
            SetEndOfFile(m_h);
    }

private:
    HANDLE m_h;
};

} // namespace

std::unique_ptr<LogFile::File> LogFile::File::Open(const std::string &path, std::string &why,
                                                   bool &notRegular)
{
    notRegular = false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so it is ruled out first; otherwise a path that
    // does not exist yet would pass for a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        notRegular = true;
        why = "a folder";
        return nullptr;
    }
    // Sharing lets other programs read and append meanwhile. Deletion is not shared, so the log
    // cannot be deleted or renamed while it is open.
    const HANDLE h =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = ErrorWords(GetLastError());
        return nullptr;
    }
    // A device (NUL, a COM port) or a pipe is no log.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        notRegular = true;
        why = "a device or a pipe";
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<WinFile>(h);
}
