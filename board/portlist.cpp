/*
 * Parses Windows USB instance IDs, picks board identities, and numbers and orders ports.
 * IdentityOf passes what the platform's DescribePort finds to BoardIdentity. The sysfs directory
 * is one process-wide string behind a mutex: SysfsClassTtyFor swaps it and puts it back, and the
 * Linux functions read it through their default arguments.
 */
#include "portlist.h"

#include "boardprotocol.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace
{

std::mutex g_sysfsMutex;
std::string g_sysfsClassTty = "/sys/class/tty";

} // namespace

bool FillFromUsbInstanceId(const std::string &instanceId, PortInfo &info)
{
    auto upper = [](std::string text) {
        for (char &c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const std::size_t first = instanceId.find('\\');
    const std::size_t last = instanceId.rfind('\\');
    // Needs three parts, so two separate backslashes; with none or just one the ID is refused.
    if (first == std::string::npos || last == first || upper(instanceId.substr(0, first)) != "USB")
        return false;
    const std::string hardware = upper(instanceId.substr(first + 1, last - first - 1));
    // "VID_1209&PID_0001" is 17 characters: vendor at 4, product at 13. The size test comes before
    // substr(8, 5), which throws on a text shorter than 8. More text may follow the product.
    if (hardware.rfind("VID_", 0) != 0 || hardware.size() < 17 ||
        hardware.substr(8, 5) != "&PID_" || hardware.find("&MI_") != std::string::npos)
        return false;
    info.usb = true;
    info.vendorId = hardware.substr(4, 4);
    info.productId = hardware.substr(13, 4);
    for (std::string *id : {&info.vendorId, &info.productId})
        for (char &c : *id)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Cut from the original ID, not the upper-cased copy, so the serial number keeps its case.
    const std::string serial = instanceId.substr(last + 1);
    info.serial = serial.find('&') == std::string::npos ? serial : std::string();
    return true;
}

std::string BoardIdentity(const PortInfo &info)
{
    if (!info.serial.empty())
        return info.serial;
    // The Windows listing leaves usbPort empty, so a board without a serial number is known there
    // by its COM path.
    if (!info.usbPort.empty())
        return info.usbPort;
    return info.path;
}

std::string IdentityOf(const std::string &path)
{
    return path.empty() ? std::string() : BoardIdentity(DescribePort(path));
}

int ComNumberOf(const std::vector<std::string> &ports, const std::string &path)
{
    const auto at = std::find(ports.begin(), ports.end(), path);
    // The first match wins when a path is listed twice; index kMaxPorts - 1 is the last to get a
    // number.
    return at == ports.end() || at - ports.begin() >= kMaxPorts
               ? 0
               : static_cast<int>(at - ports.begin()) + 1;
}

std::string SysfsClassTty()
{
    std::lock_guard lock(g_sysfsMutex);
    return g_sysfsClassTty;
}

SysfsClassTtyFor::SysfsClassTtyFor(std::string dir)
{
    std::lock_guard lock(g_sysfsMutex);
    // Overrides may nest, but must end in reverse order, as each restores what it found.
    m_before = std::exchange(g_sysfsClassTty, std::move(dir));
}

SysfsClassTtyFor::~SysfsClassTtyFor()
{
    std::lock_guard lock(g_sysfsMutex);
    g_sysfsClassTty = std::move(m_before);
}

bool NaturalLess(const std::string &a, const std::string &b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // and no length overflows: "2" comes before "10". A run of zeros becomes empty and
            // sorts lowest.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            // Equal values may differ in length, as "01" and "1" do, so each index skips its own
            // run.
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name has run out: the one with less left comes first, and "tty01" and "tty1" tie.
    return a.size() - i < b.size() - j;
}
