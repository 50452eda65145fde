#pragma once

#include "devicewatch.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

// The window's ears for plug and play: serial devices that appeared and settled, and the open
// board's port hanging up while nothing is exchanged. Both come through the event loop from the
// system's own notifications; nothing is polled and no byte is sent.
class PlugWatch : public QObject
{
    Q_OBJECT
public:
    explicit PlugWatch(WatchScope scope, QObject *parent = nullptr);
    ~PlugWatch() override;

    // Reports a hang-up of this open port (ComPort::nativeHandle()) until told otherwise.
    void watchPort(std::intptr_t handle);
    void stopWatchingPort();
    // What waits to settle, and what is looked at again.
    DeviceWatch &devices() { return m_devices; }

signals:
    void devicesAppeared(const std::vector<std::string> &paths);
    void portHungUp();

private:
    DeviceWatch m_devices;
    QSocketNotifier *m_devicesNotifier = nullptr;
    std::unique_ptr<HangUpWatch> m_hangUp;
    QSocketNotifier *m_hangUpNotifier = nullptr;
};
