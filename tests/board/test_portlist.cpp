// The port list: COM numbers from GLIMTRACE_PORTS or from a (fake) sysfs tree.
#include "fakeusbsysfs.h"
#include "portlist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

// Checks how ports are recognised, described, ordered and numbered, without needing real hardware.
// Qt Test runs a slot such as naturalOrder once for every row its naturalOrder_data partner adds,
// and hands over the columns through QFETCH by name and type. Instance IDs and names go straight
// into the parsing and comparing functions as text. The sysfs cases build a throwaway tree with
// FakeUsbSysfs, point ListSysfsPorts or DescribePort at it, and compare what comes back. No tree
// is shared between cases; the environment variable is the only process-wide state, set before
// each listing that reads it.
class TestPortList : public QObject
{
    Q_OBJECT
private slots:
    // Windows: the USB device's instance ID; the serial number only where the device has one.
    void usbInstanceId_data()
    {
        // `usb` is expected both as the return value and as PortInfo's flag. `vendorProduct` joins
        // the two IDs with a colon, so ":" alone means that both stayed empty.
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QString>("vendorProduct");
        QTest::addColumn<QString>("serial");
        QTest::newRow("with a serial number")
            << "USB\\VID_1209&PID_0001\\GT-0001" << true << "1209:0001"
            << "GT-0001";
        // The prefix matches in either case and the IDs come out in lower case, 04D8 as 04d8, but
        // the serial keeps its own: A1b2 stays A1b2.
        QTest::newRow("hex digits in lower case")
            << "usb\\vid_04D8&pid_000A\\A1b2" << true << "04d8:000a"
            << "A1b2";
        // Still a USB device with both its IDs; only the serial is left empty, since a made-up
        // part with its "&" signs would not identify the board.
        QTest::newRow("none: Windows made the last part up")
            << "USB\\VID_1209&PID_0001\\5&2D6B3F1&0&3" << true << "1209:0001"
            << "";
        // The &MI_00 after the product ID marks one interface of a device, so the ID is refused
        // and no field is filled, although vendor and product could be read from it.
        QTest::newRow("a composite device's function is not the device")
            << "USB\\VID_1209&PID_0001&MI_00\\6&1A2B3C4D&0&0000" << false << ":"
            << "";
        QTest::newRow("a vendor's bus")
            << "FTDIBUS\\VID_0403+PID_6001+A12345A\\0000" << false << ":"
            << "";
        QTest::newRow("not an instance ID") << "USB" << false << ":"
                                            << "";
    }
    void usbInstanceId()
    {
        QFETCH(QString, id);
        QFETCH(bool, usb);
        QFETCH(QString, vendorProduct);
        QFETCH(QString, serial);
        // A new PortInfo for each row, so the empty fields expected of a refused ID can't be left
        // over from the row before.
        PortInfo info;
        QCOMPARE(FillFromUsbInstanceId(id.toStdString(), info), usb);
        QCOMPARE(info.usb, usb);
        QCOMPARE(QString::fromStdString(info.vendorId + ":" + info.productId), vendorProduct);
        QCOMPARE(QString::fromStdString(info.serial), serial);
    }

    // A board's identity: its serial number, else its USB port, else its path.
    void boardIdentity()
    {
        // One PortInfo gains a field at a time and keeps the earlier ones, so each step shows the
        // new field winning over those still set.
        PortInfo info;
        info.path = "/dev/ttyACM0";
        QCOMPARE(BoardIdentity(info), std::string("/dev/ttyACM0"));
        info.usbPort = "usb-1-1.3";
        QCOMPARE(BoardIdentity(info), std::string("usb-1-1.3"));
        info.serial = "GT-0001";
        QCOMPARE(BoardIdentity(info), std::string("GT-0001"));
    }

    // The serial number is the USB device's attribute as it is, but for the line end the kernel
    // puts after it: serials that differ after a line end or in a trailing space are two.
    void serialNumberIsReadWhole_data()
    {
        // Bytes rather than text, so that line ends and control characters are compared exactly.
        QTest::addColumn<QByteArray>("serial");
        QTest::newRow("plain") << QByteArray("GT-0001");
        QTest::newRow("a line end inside") << QByteArray("nl\nsecond");
        QTest::newRow("a trailing space") << QByteArray("GT-0001 ");
        QTest::newRow("a control byte") << QByteArray("A\x01");
    }
    void serialNumberIsReadWhole()
    {
        QFETCH(QByteArray, serial);
        QTemporaryDir dev;
        QVERIFY(dev.isValid());
        const std::string device = dev.filePath("ttyACM0").toStdString();
        FakeUsbSysfs::writeFile(device, "");
        FakeUsbSysfs sysfs;
        sysfs.addBoard(device, serial.toStdString());
        const PortInfo info = DescribePort(device, sysfs.classTtyPath());
        // Only the one line end added by the kernel may go: "nl\nsecond" has to come back with all
        // its 9 bytes, and "GT-0001 " with its space.
        QCOMPARE(QByteArray::fromStdString(info.serial), serial);
        QCOMPARE(QByteArray::fromStdString(BoardIdentity(info)), serial);
    }

    void naturalOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        // Digits compare as a number, 2 < 10; character by character "1" would sort before "2" and
        // ttyUSB10 would come first.
        QTest::newRow("2 before 10") << "ttyUSB2"
                                     << "ttyUSB10" << true;
        QTest::newRow("10 after 9") << "ttyUSB10"
                                    << "ttyUSB9" << false;
        // Equal names must give false in both directions: a sort needs a strict order, and
        // std::sort is undefined without one.
        QTest::newRow("equal") << "ttyS1"
                               << "ttyS1" << false;
        QTest::newRow("prefix first") << "ttyS"
                                      << "ttyS0" << true;
        QTest::newRow("letters") << "ttyACM0"
                                 << "ttyUSB0" << true;
        // 007 counts as 7 and so comes before 8; comparing the number of digits first, 3 against
        // 1, would turn this round.
        QTest::newRow("leading zeros") << "tty007"
                                       << "tty8" << true;
    }
    void naturalOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        QCOMPARE(NaturalLess(a.toStdString(), b.toStdString()), less);
    }

    void sysfsListsUsbFirstAndLeavesOutPhantoms()
    {
        FakeUsbSysfs sys;
        const fs::path hub = "pci0000:00/0000:00:14.0/usb1";
        // Ports are added out of order, ttyUSB10 first, so the order expected below can't simply
        // be that of adding.
        sys.addUsbDevice(hub / "1-2", "1a86", "7523", "USB Serial");
        // This tty sits in a directory of its own below the interface 1-2:1.0, while ttyACM0 below
        // belongs to its interface directly. The IDs are in the USB device's directory, two levels
        // up here and one level up there, so a fixed number of steps would miss one of them.
        sys.addTty("ttyUSB10", hub / "1-2" / "1-2:1.0" / "ttyUSB10", "ch341-uart");
        sys.addUsbDevice(hub / "1-3", "0483", "5740", "Kestrola Demo");
        sys.addTty("ttyACM0", hub / "1-3" / "1-3:1.0", "cdc_acm");
        sys.addUsbDevice(hub / "1-4", "0403", "6001", "");
        sys.addTty("ttyUSB2", hub / "1-4" / "1-4:1.0" / "ttyUSB2", "ftdi_sio");
        // Phantom UARTs (type 0) in both layouts: before Linux 6.5 under the serial8250 driver,
        // since then as "port" devices on the serial-base bus.
        sys.addTty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250", "0");
        sys.addTty("ttyS1", "platform/serial8250/tty/ttyS1", "serial8250", "4");
        sys.addTty("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2", "port", "0");
        sys.addTty("ttyS3", "platform/serial8250/serial8250:0/serial8250:0.3", "port", "2");
        // Neither of the two layouts above, and with a number that puts it after ttyS3 only in
        // natural order.
        sys.addTty("ttyS10", "pnp0/00:05", "serial", "4");
        sys.addVirtualTty("tty0");
        sys.addVirtualTty("ptmx");

        auto ports = ListSysfsPorts(sys.classTty.string(), "/dev");
        QStringList names;
        for (const auto &p : ports)
            names << QString::fromStdString(p.name);
        // USB ports come before the others, and each group is in natural order. ttyS0 and ttyS2
        // are missing for their type 0, tty0 and ptmx as virtual terminals.
        QCOMPARE(names,
                 (QStringList{"ttyACM0", "ttyUSB2", "ttyUSB10", "ttyS1", "ttyS3", "ttyS10"}));
        QCOMPARE(ports[0].path, std::string("/dev/ttyACM0"));
        QVERIFY(ports[0].usb);
        QCOMPARE(ports[0].vendorId, std::string("0483"));
        QCOMPARE(ports[0].productId, std::string("5740"));
        QCOMPARE(ports[0].productName, std::string("Kestrola Demo"));
        // ports[1] is ttyUSB2, whose device was given an empty product name: the port is still
        // listed with its IDs, and the name stays empty.
        QCOMPARE(ports[1].vendorId, std::string("0403"));
        QCOMPARE(ports[1].productName, std::string());
        QCOMPARE(ports[2].productName, std::string("USB Serial"));
        QVERIFY(!ports[3].usb);
        QVERIFY(ports[3].vendorId.empty());
    }

    void sysfsLeavesOutTheActiveConsoles()
    {
        FakeUsbSysfs sys;
        sys.addTty("ttyS0", "platform/serial8250/serial8250:0/serial8250:0.0", "port", "4");
        sys.addTty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", "port", "4");
        sys.addTty("ttyAMA0", "platform/fe201000.serial", "uart-pl011", "");
        sys.addVirtualTty("console");
        // Names are separated by spaces and the last is followed by a line end. ttyS0 stands last
        // here, so it is left out only if that line end isn't taken as part of its name; ttyS1,
        // set up just like it, has to stay.
        FakeUsbSysfs::writeFile(sys.classTty / "console" / "active", "tty0 ttyAMA0 ttyS0\n");
        QStringList names;
        for (const auto &p : ListSysfsPorts(sys.classTty.string(), "/dev"))
            names << QString::fromStdString(p.name);
        QCOMPARE(names, (QStringList{"ttyS1"}));
    }

    void sysfsMissingGivesNoPorts() { QVERIFY(ListSysfsPorts("/nonexistent/class/tty").empty()); }

    void environmentListsThePorts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("paths");
        // n colons make n + 1 entries. In the next row four colons make five, so /dev/a is COM2
        // and /dev/b is COM4; dropping the empty ones would renumber both.
        QTest::newRow("three") << "/dev/pts/3:/dev/pts/4:/tmp/board"
                               << QStringList{"/dev/pts/3", "/dev/pts/4", "/tmp/board"};
        // COM n is the n-th entry written, an empty one included.
        QTest::newRow("empty entries keep their numbers")
            << ":/dev/a::/dev/b:" << QStringList{"", "/dev/a", "", "/dev/b", ""};
        // The exception to that count: an empty value gives an empty list, not one empty entry.
        QTest::newRow("empty: no ports") << "" << QStringList{};
    }
    void environmentListsThePorts()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, paths);
        // Set for the whole process and left set afterwards; each row overwrites it before
        // ListComPortPaths is called.
        qputenv(kPortsVariable, value.toUtf8());
        QStringList got;
        for (const auto &p : ListComPortPaths())
            got << QString::fromStdString(p);
        QCOMPARE(got, paths);
    }
};

// Supplies a main() that runs the slots under a QCoreApplication, so no display is needed. The
// .moc include has to follow the class, because Q_OBJECT is used in a source file here.
QTEST_GUILESS_MAIN(TestPortList)
#include "test_portlist.moc"
