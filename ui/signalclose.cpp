#include "signalclose.h"

#include "comport.h"
#include "wakeup.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <memory>
#include <utility>

namespace
{

// Knocks at the window's notifier.
WakeUp *g_knock = nullptr;
// Set from the first signal on and never drained: an exchange or a write on the board's port
// that holds the window up ends at once, and the window closes.
WakeUp *g_stop = nullptr;
SignalRoute *g_route = nullptr;

} // namespace

SignalClose::SignalClose(QObject *parent) : QObject(parent)
{
    if (g_knock)
        return;
    auto knock = std::make_unique<WakeUp>();
    auto stop = std::make_unique<WakeUp>(true);
    if (!knock->isOpen() || !stop->isOpen())
        return;
    g_knock = knock.release();
    g_stop = stop.release();
    SetComPortStopHandle(static_cast<int>(g_stop->handle()));
    // Nothing else the program does is cut short by a signal.
    g_route = new SignalRoute({SIGTERM, SIGINT, SIGHUP, SIGQUIT}, {g_knock, g_stop}, true);
    m_notifier =
        new QSocketNotifier(static_cast<int>(g_knock->handle()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        g_knock->drain();
        if (m_signal != 0 || SignalRoute::firstSignal() == 0)
            return; // already closing
        m_signal = SignalRoute::firstSignal();
        emit arrived(m_signal);
    });
}

SignalClose::~SignalClose()
{
    if (!m_notifier)
        return;
    delete std::exchange(g_route, nullptr);
    SetComPortStopHandle(-1);
    delete m_notifier;
    delete std::exchange(g_knock, nullptr);
    delete std::exchange(g_stop, nullptr);
}
