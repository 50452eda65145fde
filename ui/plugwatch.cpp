#include "plugwatch.h"

#include <QSocketNotifier>

PlugWatch::PlugWatch(WatchScope scope, QObject *parent)
    : QObject(parent), m_devices(std::move(scope))
{
    if (!m_devices.isOpen())
        return; // the system keeps its notifications to itself: the button still searches
    m_devicesNotifier = new QSocketNotifier(m_devices.fd(), QSocketNotifier::Read, this);
    connect(m_devicesNotifier, &QSocketNotifier::activated, this, [this] {
        const std::vector<std::string> settled = m_devices.takeSettled();
        if (!settled.empty())
            emit devicesAppeared(settled);
    });
}

PlugWatch::~PlugWatch() = default;

void PlugWatch::watchPort(std::intptr_t handle)
{
    stopWatchingPort();
    auto watch = std::make_unique<HangUpWatch>(handle);
    if (!watch->isOpen())
        return;
    m_hangUp = std::move(watch);
    m_hangUpNotifier = new QSocketNotifier(m_hangUp->fd(), QSocketNotifier::Read, this);
    connect(m_hangUpNotifier, &QSocketNotifier::activated, this, [this] {
        if (m_hangUp && m_hangUp->hungUp()) {
            // Once is enough: the port stays hung up until it is closed.
            stopWatchingPort();
            emit portHungUp();
        }
    });
}

void PlugWatch::stopWatchingPort()
{
    // The notifier goes before the descriptor it listens on.
    delete m_hangUpNotifier;
    m_hangUpNotifier = nullptr;
    m_hangUp.reset();
}
