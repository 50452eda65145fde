#pragma once

#include <string>
#include <vector>

struct PortInfo {
    int number = 0;          // its COM number where the system gives one; 0: its place in the list
    std::string path;        // /dev/ttyACM0
    std::string name;        // ttyACM0
    bool usb = false;
    std::string vendorId;    // "1234" when the device is on USB and sysfs says
    std::string productId;
    std::string productName;
    std::string friendlyName; // Windows: the device manager's name ("USB Serial Device (COM5)")
};

constexpr const char *kPortsVariable = "GLIMTRACE_PORTS";

// The serial devices the kernel lists under `sysfsClassTty` (normally /sys/class/tty), device
// nodes under `devDir`: USB devices first, then the rest, each in natural order. Serial ports
// with no UART behind them and the active system console(s) are left out.
std::vector<PortInfo> ListSysfsPorts(const std::string &sysfsClassTty = "/sys/class/tty",
                                     const std::string &devDir = "/dev");

// COM1..COMn: GLIMTRACE_PORTS (colon-separated paths) when set, the kernel's list otherwise. An
// empty entry in GLIMTRACE_PORTS is a number with no device (empty path); an empty variable
// means no ports at all.
// On Windows (portlist_win.cpp) the ports the system lists, each with its COM number, and the
// paths are "\\.\COM1" to "\\.\COM32"; GLIMTRACE_PORTS means nothing there.
std::vector<PortInfo> ListComPorts();
// The device paths behind COM1, COM2, ... as the search tries them.
std::vector<std::string> ListComPortPaths();

// "ttyUSB2" before "ttyUSB10".
bool NaturalLess(const std::string &a, const std::string &b);
