// The channel's life, the same on every system: what it holds is closed with it, and a move
// hands the device over whole.
#include "comport.h"

#include <utility>

ComPort::ComPort() = default;

ComPort::~ComPort()
{
    CloseComPort(*this);
}

ComPort::ComPort(ComPort &&other) noexcept
    : m_native(std::move(other.m_native)), m_gone(other.m_gone), m_refusal(other.m_refusal),
      m_refusedAccess(std::move(other.m_refusedAccess))
{
}

ComPort &ComPort::operator=(ComPort &&other) noexcept
{
    if (this != &other) {
        CloseComPort(*this);
        m_native = std::move(other.m_native);
        m_gone = other.m_gone;
        m_refusal = other.m_refusal;
        m_refusedAccess = std::move(other.m_refusedAccess);
    }
    return *this;
}
