// COM numbers on Windows: COM n is the system's own port "\\.\COMn".
#include "boardprotocol.h"
#include "comport.h"
#include "portlist.h"

#include "widetext.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <windows.h>
// windows.h first: SetupAPI builds on its types.
#include <cfgmgr32.h>
#include <setupapi.h>

namespace
{

constexpr int kComNumbers = 32;
constexpr int kMaxComNumber = 256;

// The class of serial and parallel ports, from devguid.h.
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string ComPath(int n)
{
    return "\\\\.\\COM" + std::to_string(n);
}

// "COM7" -> 7; 0 for anything else.
int ComNumber(const std::string &name)
{
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0)
        return 0;
    if (name.find_first_not_of("0123456789", 3) != std::string::npos)
        return 0;
    const long n = std::strtol(name.c_str() + 3, nullptr, 10);
    return n >= 1 && n <= kMaxComNumber ? static_cast<int>(n) : 0;
}

// The COM numbers in the registry's map of serial ports, which drivers fill as ports appear.
std::vector<int> SerialCommNumbers()
{
    std::vector<int> numbers;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return numbers;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD nameSize = sizeof name;
        char data[64];
        DWORD dataSize = sizeof data - 1;
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, i, name, &nameSize, nullptr, &type,
                                     reinterpret_cast<BYTE *>(data), &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[std::min<DWORD>(dataSize, sizeof data - 1)] = '\0';
        if (const int n = ComNumber(data); n > 0)
            numbers.push_back(n);
    }
    RegCloseKey(key);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::string DeviceId(DEVINST device)
{
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    return CM_Get_Device_IDA(device, id, sizeof id - 1, 0) == CR_SUCCESS ? std::string(id)
                                                                         : std::string();
}

// The USB device a port belongs to: the port itself (a single-function device) or a device above
// it (the composite device of a CDC ACM interface, the USB device under a vendor's bus driver).
void FillUsbInfo(DEVINST device, PortInfo &info)
{
    for (int up = 0; up < 3; ++up) {
        if (FillFromUsbInstanceId(DeviceId(device), info))
            return;
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS)
            return;
        device = parent;
    }
}

// What the device manager knows of each port, by COM number: its name ("USB Serial Device
// (COM5)") and, for a USB device, vendor, product and serial number.
std::map<int, PortInfo> KnownPorts()
{
    std::map<int, PortInfo> names;
    HDEVINFO devices = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        char portName[64] = {};
        DWORD size = sizeof portName - 1;
        DWORD type = 0;
        const bool named =
            RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE *>(portName),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ;
        RegCloseKey(key);
        const int n = named ? ComNumber(portName) : 0;
        if (n == 0)
            continue;
        PortInfo &info = names[n];
        // Wide: a name in the system's language ("USB 串行设备") reaches the output whole.
        wchar_t friendly[256] = {};
        if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE *>(friendly),
                                              sizeof friendly - sizeof(wchar_t), nullptr))
            info.friendlyName = Utf8FromWide(friendly);
        FillUsbInfo(device.DevInst, info);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return names;
}

PortInfo Port(int n)
{
    PortInfo info;
    info.number = n;
    info.name = "COM" + std::to_string(n);
    info.path = ComPath(n);
    return info;
}

} // namespace

std::vector<PortInfo> ListComPorts()
{
    std::vector<int> numbers = SerialCommNumbers();
    // An empty map (Wine may leave it so): the numbers of the search that open.
    if (numbers.empty()) {
        for (int n = 1; n <= kComNumbers; ++n) {
            ComPort port;
            if (OpenComPort(port, ComPath(n).c_str(), kQueueSize, kQueueSize, kBaudRate))
                numbers.push_back(n);
        }
    }
    const std::map<int, PortInfo> known = KnownPorts();
    std::vector<PortInfo> ports;
    for (int n : numbers) {
        PortInfo info = Port(n);
        if (auto it = known.find(n); it != known.end()) {
            const PortInfo &k = it->second;
            info.friendlyName = k.friendlyName;
            info.usb = k.usb;
            info.vendorId = k.vendorId;
            info.productId = k.productId;
            info.serial = k.serial;
        }
        ports.push_back(std::move(info));
    }
    return ports;
}

std::vector<std::string> ListComPortPaths()
{
    std::vector<std::string> paths;
    for (int n = 1; n <= kComNumbers; ++n)
        paths.push_back(ComPath(n));
    return paths;
}

PortInfo DescribePort(const std::string &path, const std::string &)
{
    for (PortInfo &info : ListComPorts())
        if (_stricmp(info.path.c_str(), path.c_str()) == 0)
            return info;
    PortInfo info;
    info.path = path;
    info.name = path.substr(path.find_last_of('\\') + 1);
    return info;
}
