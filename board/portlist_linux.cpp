// The port list on Linux: the kernel's serial devices under sysfs, or GLIMTRACE_PORTS.
#include "portlist.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{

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
} // namespace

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
