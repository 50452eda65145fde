/*
 * Wakes a waiting thread through one event whose handle fills both fields, so it is closed once;
 * staysSet picks manual reset, otherwise a satisfied wait resets it.
 */
#include "wakeup.h"

#include <windows.h>

WakeUp::WakeUp(bool staysSet)
{
    if (HANDLE event = CreateEventW(nullptr, staysSet ? TRUE : FALSE, FALSE, nullptr))
        m_read = m_write = reinterpret_cast<std::intptr_t>(event);
}

WakeUp::~WakeUp()
{
    if (m_read != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_read));
}

bool WakeUp::isOpen() const
{
    return m_read != -1;
}

void WakeUp::notify()
{
    if (m_write != -1)
        SetEvent(reinterpret_cast<HANDLE>(m_write));
}

void WakeUp::drain() {}

std::intptr_t WakeUp::handle() const
{
    return m_read == -1 ? 0 : m_read;
}
