#pragma once

#include <string>
#include <vector>

struct PortInfo {
    int number = 0;   // its COM number where the system gives one; 0: its place in the list
    std::string path; // /dev/ttyACM0
    std::string name; // ttyACM0
    bool usb = false;
    std::string vendorId; // "1234" when the device is on USB and sysfs says
    std::string productId;
    std::string productName;
    std::string serial;       // the USB device's serial number, "" when it has none
    std::string usbPort;      // "usb-1-1.3": where the device is plugged in, "" when not on USB
    std::string friendlyName; // Windows: the device manager's name ("USB Serial Device (COM5)")
};

constexpr const char *kPortsVariable = "GLIMTRACE_PORTS";

// Where the port list reads the kernel's serial devices on Linux (/sys/class/tty). A test lays a
// fake tree and points the port list at it while a SysfsClassTtyFor lives; nothing else sets it.
std::string SysfsClassTty();
class SysfsClassTtyFor
{
public:
    explicit SysfsClassTtyFor(std::string dir);
    ~SysfsClassTtyFor();
    SysfsClassTtyFor(const SysfsClassTtyFor &) = delete;
    SysfsClassTtyFor &operator=(const SysfsClassTtyFor &) = delete;

private:
    std::string m_before;
};

#ifndef _WIN32
// The serial devices the kernel lists under `sysfsClassTty` (normally /sys/class/tty), device
// nodes under `devDir`: USB devices first, then the rest, each in natural order. Serial ports
// with no UART behind them and the active system console(s) are left out.
std::vector<PortInfo> ListSysfsPorts(const std::string &sysfsClassTty = SysfsClassTty(),
                                     const std::string &devDir = "/dev");
#endif

// COM1..COMn: GLIMTRACE_PORTS (colon-separated paths) when set, the kernel's list otherwise. An
// empty entry in GLIMTRACE_PORTS is a number with no device (empty path); an empty variable
// means no ports at all.
// On Windows (portlist_win.cpp) the ports the system lists, each with its COM number, and the
// paths are "\\.\COM1" to "\\.\COM32"; GLIMTRACE_PORTS means nothing there.
std::vector<PortInfo> ListComPorts();
// The device paths behind COM1, COM2, ... as the search tries them.
std::vector<std::string> ListComPortPaths();

// What the system says of the device at `path` (a link such as /dev/serial/by-id/... is followed):
// whether it is on USB, and its vendor, product, serial number and USB port where it is.
// `number` is left 0.
PortInfo DescribePort(const std::string &path, const std::string &sysfsClassTty = SysfsClassTty());

// Windows: what a USB device's instance ID ("USB\\VID_1209&PID_0001\\GT-0001") tells: vendor and
// product, and the serial number unless Windows made the last part up itself (one with '&' in it,
// for a device without a serial number). False, `info` untouched, for an ID that is not a USB
// device's (a function of a composite device, "...&MI_00\\...", is not).
bool FillFromUsbInstanceId(const std::string &instanceId, PortInfo &info);

// A board's identity, the same whatever name the system gives its port this time: its USB serial
// number, else the USB port it is plugged into, else its device path.
std::string BoardIdentity(const PortInfo &info);
// The identity of the board behind `path` as the system describes it; "" for no path.
std::string IdentityOf(const std::string &path);

// `path`'s COM number in `ports` (COM1 the first); 0 when the list has it not among the numbers
// a search tries.
int ComNumberOf(const std::vector<std::string> &ports, const std::string &path);

// "ttyUSB2" before "ttyUSB10".
bool NaturalLess(const std::string &a, const std::string &b);
