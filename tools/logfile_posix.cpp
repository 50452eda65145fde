/*
 * Gives LogFile its open file on POSIX systems: a single descriptor, locked with flock, read by
 * offset and written in append mode. Open checks the path before and after opening it, then hands
 * the descriptor to a PosixFile, which closes it on destruction. LogFile asks for the size, reads,
 * writes and truncates between lock() and unlock(); the methods themselves do not check that the
 * lock is held.
 */
#include "logfile_os.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr std::chrono::milliseconds kLockRetry{10};

// The second letter is tested too, so that a text starting with an abbreviation such as "I/O"
// keeps its capital.
std::string ErrnoWords(int error)
{
    std::string words = std::strerror(error);
    // "No space left on device" reads as part of our sentence.
    if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' &&
        words[1] <= 'z')
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

std::string KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a file";
}

class PosixFile : public LogFile::File
{
public:
    explicit PosixFile(int fd) : m_fd(fd) {}
    ~PosixFile() override { ::close(m_fd); }

    Lock lock(std::string &why, std::chrono::milliseconds wait) override
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // flock has no timeout, so the lock is polled without blocking. The deadline is looked at
        // after a failed try, so a wait of 0 still makes one attempt.
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                why = ErrnoWords(errno);
                return Lock::Failed;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return Lock::Busy;
            }
            std::this_thread::sleep_for(kLockRetry);
        }
        return Lock::Taken;
    }
    void unlock() override { ::flock(m_fd, LOCK_UN); }

    long long size(std::string &why) override
    {
        struct stat st {
        };
        if (::fstat(m_fd, &st) != 0) {
            why = ErrnoWords(errno);
            return -1;
        }
        return static_cast<long long>(st.st_size);
    }

    // pread may return less than asked, hence the loop. A read error ends it just as the end of
    // the file does, so the caller sees only a shorter string.
    std::string readAt(long long offset, std::size_t n) override
    {
        std::string bytes(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r =
                ::pread(m_fd, bytes.data() + got, n - got, off_t(offset) + off_t(got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += std::size_t(r);
        }
        bytes.resize(got);
        return bytes;
    }

    // On false, part of `data` may already be in the file; LogFile then truncates back to the size
    // it noted before.
    bool writeAtEnd(const std::string &data, std::string &why) override
    {
        // O_APPEND: every write lands at the end, whoever else appends.
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t w = ::write(m_fd, data.data() + done, data.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                why = ErrnoWords(errno);
                return false;
            }
            // A write of nothing sets no errno, and trying again could loop forever, so it is
            // reported as a full disk.
            if (w == 0) {
                why = ErrnoWords(ENOSPC);
                return false;
            }
            done += std::size_t(w);
        }
        return true;
    }

    void truncate(long long size) override
    {
        while (::ftruncate(m_fd, off_t(size)) != 0 && errno == EINTR) {
        }
    }

private:
    int m_fd;
};

} // namespace

std::unique_ptr<LogFile::File> LogFile::File::Open(const std::string &path, std::string &why,
                                                   bool &notRegular)
{
    notRegular = false;
    // A missing path makes stat fail and goes on to open, which creates it. Links are followed, so
    // a link to a regular file passes.
    struct stat st {
    };
    // A device or a FIFO is refused before it is opened: opening one may block or act.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        notRegular = true;
        why = KindOf(st.st_mode);
        return nullptr;
    }
    // O_NONBLOCK covers a FIFO put there since the check, and O_CLOEXEC keeps programs started
    // later from inheriting the descriptor and, with it, the lock.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = ErrnoWords(errno);
        return nullptr;
    }
    // What was swapped in between the look and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        notRegular = true;
        why = KindOf(st.st_mode);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
}
