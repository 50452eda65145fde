#pragma once

// The tests' one fake sysfs (/sys/devices and /sys/class/tty) laid out as the kernel does: what the
// port list and the identity lookup read (the port list's SysfsClassTty). Ports of every kind for
// the port list's tests, and simulated boards on pseudo-terminals as USB devices with serial
// numbers, so that a test can give two ptys the same board or one path two boards.
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

struct FakeUsbSysfs {
    QTemporaryDir dir;
    std::filesystem::path root{dir.path().toStdString()};
    std::filesystem::path classTty = root / "class" / "tty";
    int devices = 0;

    static void writeFile(const std::filesystem::path &file, const std::string &text)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // /sys/class/tty/<name>/device linked to /sys/devices/<deviceDir>, bound to `driver`.
    void addTty(const std::string &name, const std::filesystem::path &deviceDir,
                const std::string &driver, const std::string &type = "")
    {
        namespace fs = std::filesystem;
        fs::path dev = root / "devices" / deviceDir;
        fs::create_directories(dev);
        fs::path drv = root / "bus" / "drivers" / driver;
        fs::create_directories(drv);
        if (!driver.empty() && !fs::exists(dev / "driver"))
            fs::create_directory_symlink(drv, dev / "driver");
        fs::path tty = classTty / name;
        fs::create_directories(tty);
        fs::create_directory_symlink(dev, tty / "device");
        if (!type.empty())
            writeFile(tty / "type", type + "\n");
    }
    void addVirtualTty(const std::string &name)
    {
        std::filesystem::create_directories(classTty / name);
    }
    void addUsbDevice(const std::filesystem::path &usbDir, const std::string &vid,
                      const std::string &pid, const std::string &product)
    {
        std::filesystem::path d = root / "devices" / usbDir;
        writeFile(d / "idVendor", vid + "\n");
        writeFile(d / "idProduct", pid + "\n");
        if (!product.empty())
            writeFile(d / "product", product + "\n");
    }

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
