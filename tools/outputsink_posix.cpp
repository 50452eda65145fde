#include "outputsink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A descriptor for writing to a pipe, terminal or socket without ever blocking. A write to the
// shared one blocks when the reader stops (a terminal's write waits for all of it, whatever poll
// said), and making that non-blocking would change it for every program sharing it: a pipe or
// terminal is opened again on its own, a socket is sent to with MSG_DONTWAIT. A regular file
// (never held up for long) is written as it is.
class Output
{
public:
    explicit Output(int fd) : m_fd(fd)
    {
        struct stat st {
        };
        if (fstat(fd, &st) != 0)
            return;
        // An output the caller closed (`>&-`) stands open read-only on /dev/null: its writes
        // must fail, not reach /dev/null through a descriptor opened again for writing.
        if (const int flags = fcntl(fd, F_GETFL); flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            return;
        if (S_ISREG(st.st_mode)) {
            m_regular = true;
            return;
        }
        if (S_ISSOCK(st.st_mode)) {
            m_socket = true;
            return;
        }
        const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                             O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0)
            m_fd = m_own = own;
    }
    ~Output()
    {
        if (m_own >= 0)
            close(m_own);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Writes what the output takes before `until`, erasing it from `text`.
    OutputQueue::Wrote write(std::string &text, Clock::time_point until)
    {
        while (!text.empty()) {
            // A regular file is always ready: asking costs a system call a line for nothing.
            if (!m_regular) {
                const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
                pollfd p{m_fd, POLLOUT, 0};
                const int ready =
                    poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready < 0 || (p.revents & (POLLERR | POLLNVAL)))
                    return OutputQueue::Wrote::Failed;
                if (ready == 0)
                    return OutputQueue::Wrote::NotNow;
            }
            // Where the descriptor may block, no more than a pipe takes at once when it has room.
            const std::size_t size =
                m_own >= 0 || m_socket ? text.size() : std::min<std::size_t>(text.size(), PIPE_BUF);
            const ssize_t n = m_socket ? send(m_fd, text.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : ::write(m_fd, text.data(), size);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return OutputQueue::Wrote::Failed;
            text.erase(0, static_cast<std::size_t>(n));
        }
        return OutputQueue::Wrote::All;
    }

private:
    int m_fd;
    int m_own = -1;
    bool m_socket = false;
    bool m_regular = false;
};

} // namespace

OutputQueue::Sink SinkFor(std::ostream &stream)
{
    int fd = -1;
    if (stream.rdbuf() == std::cout.rdbuf())
        fd = STDOUT_FILENO;
    else if (stream.rdbuf() == std::cerr.rdbuf())
        fd = STDERR_FILENO;
    if (fd < 0)
        return StreamSink(stream);
    stream.flush();
    auto output = std::make_shared<Output>(fd);
    return
        [output](std::string &text, Clock::time_point until) { return output->write(text, until); };
}
