#include "portlist.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#ifndef _WIN32 // sysfs: Linux only, and std::filesystem would only weigh the Windows programs down
#include <filesystem>
#include <fstream>
#include <iterator>
#endif

namespace
{

#ifndef _WIN32
namespace fs = std::filesystem;

std::string ReadLine(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// A USB string attribute as the device gave it: all of it but the line end the kernel adds.
// A serial number may hold any byte, a line end and trailing spaces too.
std::string ReadAttribute(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A serial-core port the kernel registers whether or not a UART is there (the legacy 8250 ports):
// sysfs reports its type as 0 (PORT_UNKNOWN) when nothing answered. Its driver's name changed
// with the kernel (serial8250, then "port" on the serial-base bus), so only the type counts.
bool IsPhantomUart(const fs::path &ttyDir)
{
    return ReadLine(ttyDir / "type") == "0";
}

// The system console(s), such as ttyS0 on a server: a search must not write to them.
std::vector<std::string> ActiveConsoles(const fs::path &sysfsClassTty)
{
    std::vector<std::string> names;
    std::ifstream in(sysfsClassTty / "console" / "active");
    for (std::string name; in >> name;)
        names.push_back(name);
    return names;
}

// Walks up from the device towards the USB device that carries idVendor and idProduct.
void FillUsbInfo(const fs::path &deviceDir, PortInfo &info)
{
    std::error_code ec;
    fs::path dir = fs::canonical(deviceDir, ec);
    if (ec)
        return;
    for (int up = 0; up < 4 && !dir.empty() && dir != dir.root_path();
         ++up, dir = dir.parent_path()) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
            info.vendorId = ReadLine(dir / "idVendor");
            info.productId = ReadLine(dir / "idProduct");
            info.productName = ReadLine(dir / "product");
            info.serial = ReadAttribute(dir / "serial");
            info.usbPort = "usb-" + dir.filename().string();
            return;
        }
    }
}

// Only GLIMTRACE_PORTS has paths to split.
std::vector<std::string> SplitPaths(const std::string &value)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find(':', start);
        if (end == std::string::npos)
            end = value.size();
        // An empty entry keeps its number, so COM n stays the n-th entry the user wrote.
        out.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return out;
}
#endif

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
    if (first == std::string::npos || last == first || upper(instanceId.substr(0, first)) != "USB")
        return false;
    const std::string hardware = upper(instanceId.substr(first + 1, last - first - 1));
    if (hardware.rfind("VID_", 0) != 0 || hardware.size() < 17 ||
        hardware.substr(8, 5) != "&PID_" || hardware.find("&MI_") != std::string::npos)
        return false;
    info.usb = true;
    info.vendorId = hardware.substr(4, 4);
    info.productId = hardware.substr(13, 4);
    for (std::string *id : {&info.vendorId, &info.productId})
        for (char &c : *id)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string serial = instanceId.substr(last + 1);
    info.serial = serial.find('&') == std::string::npos ? serial : std::string();
    return true;
}

std::string BoardIdentity(const PortInfo &info)
{
    if (!info.serial.empty())
        return info.serial;
    if (!info.usbPort.empty())
        return info.usbPort;
    return info.path;
}

#ifndef _WIN32 // Windows: portlist_win.cpp
PortInfo DescribePort(const std::string &path, const std::string &sysfsClassTty)
{
    PortInfo info;
    info.path = path;
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    info.name = (ec ? fs::path(path) : real).filename().string();
    if (ec)
        return info;
    const fs::path device = fs::path(sysfsClassTty) / info.name / "device";
    const fs::path bus = fs::canonical(device, ec);
    info.usb = !ec && bus.string().find("/usb") != std::string::npos;
    if (info.usb)
        FillUsbInfo(device, info);
    return info;
}
#endif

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
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

#ifndef _WIN32
std::vector<PortInfo> ListSysfsPorts(const std::string &sysfsClassTty, const std::string &devDir)
{
    std::vector<PortInfo> ports;
    std::error_code ec;
    const std::vector<std::string> consoles = ActiveConsoles(sysfsClassTty);
    for (const auto &entry : fs::directory_iterator(sysfsClassTty, ec)) {
        const fs::path dir = entry.path();
        // Only ttys with hardware (or a driver) behind them: virtual consoles and ptys have none.
        if (!fs::exists(dir / "device", ec))
            continue;
        if (IsPhantomUart(dir))
            continue;
        if (std::find(consoles.begin(), consoles.end(), dir.filename().string()) != consoles.end())
            continue;
        PortInfo info;
        info.name = dir.filename().string();
        info.path = (fs::path(devDir) / info.name).string();
        fs::path real = fs::canonical(dir / "device", ec);
        info.usb = !ec && real.string().find("/usb") != std::string::npos;
        if (info.usb)
            FillUsbInfo(dir / "device", info);
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const PortInfo &a, const PortInfo &b) {
        if (a.usb != b.usb)
            return a.usb;
        return NaturalLess(a.name, b.name);
    });
    return ports;
}

// Windows numbers its own ports: portlist_win.cpp
std::vector<PortInfo> ListComPorts()
{
    if (const char *value = std::getenv(kPortsVariable)) {
        std::vector<PortInfo> ports;
        if (*value == '\0')
            return {};
        for (auto &path : SplitPaths(value)) {
            PortInfo info;
            info.name = fs::path(path).filename().string();
            info.path = std::move(path);
            ports.push_back(std::move(info));
        }
        return ports;
    }
    return ListSysfsPorts();
}

std::vector<std::string> ListComPortPaths()
{
    std::vector<std::string> paths;
    for (auto &p : ListComPorts())
        paths.push_back(std::move(p.path));
    return paths;
}
#endif
