/*
 * Wakes a polling thread through a non-blocking pipe and turns caught signals into such wake-ups.
 * SignalRoute fills the global table before it installs Caught, which keeps the first signal and
 * notifies each entry. Its destructor puts the old handlers back before it clears the table.
 */
#include "wakeup.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

// The flag changes nothing here: a byte stays readable until drain() takes it, so a lasting
// wake-up is one nobody drains.
WakeUp::WakeUp(bool)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read = fds[0];
    m_write = fds[1];
}

WakeUp::~WakeUp()
{
    if (m_read >= 0)
        close(static_cast<int>(m_read));
    if (m_write >= 0)
        close(static_cast<int>(m_write));
}

bool WakeUp::isOpen() const
{
    return m_read >= 0;
}

void WakeUp::notify()
{
    // A full pipe refuses the byte, which loses nothing: its read end already polls readable.
    const char byte = 1;
    (void)!write(static_cast<int>(m_write), &byte, 1);
}

void WakeUp::drain()
{
    char buf[64];
    // Once the pipe is empty the non-blocking read returns -1, which ends the loop.
    while (m_read >= 0 && read(static_cast<int>(m_read), buf, sizeof buf) > 0) {
    }
}

std::intptr_t WakeUp::handle() const
{
    return m_read;
}

namespace
{

volatile sig_atomic_t g_firstSignal = 0;
WakeUp *g_wakes[2] = {};

void Caught(int signalNumber)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    if (g_firstSignal == 0)
        g_firstSignal = signalNumber;
    for (WakeUp *wake : g_wakes)
        if (wake)
            wake->notify();
    errno = saved;
}

} // namespace

SignalRoute::SignalRoute(std::initializer_list<int> signalNumbers,
                         std::initializer_list<WakeUp *> wakes, bool restart)
{
    g_firstSignal = 0;
    std::size_t i = 0;
    for (WakeUp *wake : wakes)
        if (i < std::size(g_wakes))
            g_wakes[i++] = wake;
    struct sigaction action {
    };
    action.sa_handler = Caught;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    for (int signalNumber : signalNumbers) {
        struct sigaction previous {
        };
        sigaction(signalNumber, &action, &previous);
        m_previous.emplace_back(signalNumber, previous);
    }
}

SignalRoute::~SignalRoute()
{
    for (const auto &[signalNumber, previous] : m_previous)
        sigaction(signalNumber, &previous, nullptr);
    for (WakeUp *&wake : g_wakes)
        wake = nullptr;
}

int SignalRoute::firstSignal()
{
    return g_firstSignal;
}
