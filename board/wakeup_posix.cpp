#include "wakeup.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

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
    const char byte = 1;
    (void)!write(static_cast<int>(m_write), &byte, 1);
}

void WakeUp::drain()
{
    char buf[64];
    while (m_read >= 0 && read(static_cast<int>(m_read), buf, sizeof buf) > 0) {
    }
}

std::intptr_t WakeUp::handle() const
{
    return m_read;
}

SignalRoute::SignalRoute(std::initializer_list<int> signalNumbers, void (*handler)(int),
                         bool restart)
{
    struct sigaction action {
    };
    action.sa_handler = handler;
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
}
