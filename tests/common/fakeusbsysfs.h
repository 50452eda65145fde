#pragma once

// A small fake /sys/class/tty in which simulated boards on pseudo-terminals are USB devices with
// serial numbers: what the identity lookup reads (the port list's SysfsClassTty), so that a test
// can give two ptys the same board or one path two boards.
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

struct FakeUsbSysfs {
    QTemporaryDir dir;
    std::filesystem::path root{dir.path().toStdString()};
    std::filesystem::path classTty = root / "class" / "tty";
    int devices = 0;

    // The device at `devicePath` (/dev/pts/N) as a CDC ACM interface of a USB device with `serial`.
    void addBoard(const std::string &devicePath, const std::string &serial)
    {
        namespace fs = std::filesystem;
        const std::string usb = "1-" + std::to_string(++devices);
        const fs::path device = root / "devices" / "usb1" / usb;
        const fs::path interface = device / (usb + ":1.0");
        fs::create_directories(interface);
        std::ofstream(device / "idVendor") << "1209\n";
        std::ofstream(device / "idProduct") << "0001\n";
        std::ofstream(device / "serial") << serial << "\n";
        const fs::path tty = classTty / fs::canonical(devicePath).filename();
        fs::create_directories(tty);
        fs::create_directory_symlink(interface, tty / "device");
    }
    std::string classTtyPath() const { return classTty.string(); }
};
