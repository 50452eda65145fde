#include "signalclose.h"

#include "comport.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
int g_pipe[2] = {-1, -1};
// Readable from the first signal on and never read: an exchange or a write on the board's port
// that holds the window up ends at once, and the window closes.
int g_stop[2] = {-1, -1};
struct sigaction g_previous[std::size(kSignals)];

void Handle(int signalNumber)
{
    const int saved = errno;
    const char byte = static_cast<char>(signalNumber);
    (void)!write(g_pipe[1], &byte, 1);
    (void)!write(g_stop[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalClose::SignalClose(QObject *parent) : QObject(parent)
{
    if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (pipe2(g_stop, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(g_pipe[0]);
        close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    SetComPortStopHandle(g_stop[0]);
    struct sigaction action {
    };
    action.sa_handler = Handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // nothing else the program does is cut short by a signal
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (read(g_pipe[0], &byte, 1) == 1) {
            if (m_signal != 0)
                continue; // already closing
            m_signal = static_cast<unsigned char>(byte);
            emit arrived(m_signal);
        }
    });
}

SignalClose::~SignalClose()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    SetComPortStopHandle(-1);
    delete m_notifier;
    for (int *ends : {g_pipe, g_stop}) {
        close(ends[0]);
        close(ends[1]);
        ends[0] = ends[1] = -1;
    }
}
