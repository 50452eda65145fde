// A rack of eight simulated boards watched by monitor with its web server, for the browser test
// of the board wall (test_wall_browser.py). The boards are USB devices of a fake sysfs tree, so
// that each has a serial number, one of them made of markup. monitor runs in this process, as
// glimtrace-cli runs it; its JSON lines go to the file given.
//
//   glimtrace-wall-rack PORT INTERVAL_MS OUTPUT_FILE
//
// Standard input takes one command a line, each answered on standard output once done:
//   flags          one JSON object: each board's serial and the 48 flags it reports now
//   fail N CH      board N (0..7) reports channel CH failed from now on
//   pull N         board N is pulled out (its port hangs up)
//   back N         board N is plugged in again, under a new device path
//   quit           monitor ends as on SIGTERM (so does the end of the input)
#include "loadtimes.h"
#include "monitor.h"
#include "options.h"
#include "portlist.h"
#include "simboard.h"
#include "stopsignals.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

struct RackBoard {
    std::string serial;
    SimFaults faults;
    std::string link; // the name of its device's link in the rack's folder
    std::unique_ptr<SimBoard> sim;
    int plugged = 0;
};

std::string JsonText(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += static_cast<char>(c);
    }
    return out + "\"";
}

class Rack
{
public:
    explicit Rack(fs::path root) : m_root(std::move(root)) {}

    // The board's device as a CDC ACM interface of a USB device with its serial number.
    void describe(RackBoard &b, const std::string &devicePath)
    {
        const std::string usb = "1-" + std::to_string(++m_devices);
        const fs::path device = m_root / "sys" / "devices" / "usb1" / usb;
        const fs::path interface = device / (usb + ":1.0");
        fs::create_directories(interface);
        std::ofstream(device / "idVendor") << "1209\n";
        std::ofstream(device / "idProduct") << "0001\n";
        std::ofstream(device / "serial") << b.serial << "\n";
        // A board plugged in again may get the pseudo-terminal number its last one had.
        const fs::path tty = classTty() / fs::canonical(devicePath).filename();
        fs::create_directories(tty);
        fs::remove(tty / "device");
        fs::create_directory_symlink(interface, tty / "device");
    }

    // Each plug-in gets a link of its own: the board comes back under a new path.
    std::string linkFor(const RackBoard &b, int plugged) const
    {
        return (m_root / (b.link + (plugged == 0 ? "" : "-again" + std::to_string(plugged))))
            .string();
    }

    bool plug(RackBoard &b)
    {
        b.sim = std::make_unique<SimBoard>(b.faults);
        // The device exists before its link does: the identity is there when monitor looks.
        if (!b.sim->start())
            return false;
        describe(b, b.sim->devicePath());
        fs::create_symlink(b.sim->devicePath(), linkFor(b, b.plugged));
        ++b.plugged;
        return true;
    }

    fs::path classTty() const { return m_root / "sys" / "class" / "tty"; }

private:
    fs::path m_root;
    int m_devices = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::cerr << "usage: glimtrace-wall-rack PORT INTERVAL_MS OUTPUT_FILE\n";
        return 64;
    }
    char folder[] = "/tmp/glimtrace-wall-rack-XXXXXX";
    if (!mkdtemp(folder)) {
        std::cerr << "cannot make a folder\n";
        return 1;
    }
    const fs::path root = folder;
    Rack rack(root);

    std::vector<RackBoard> boards(8);
    const char *const serials[] = {"KT-0001",        "KT-0002",        "KT-0003-failing",
                                   "KT-0004-stalls", "KT-0005-pulled", "<script>alert(1)</script>",
                                   "KT-0007",        "KT-0008-late"};
    for (int i = 0; i < 8; ++i) {
        boards[i].serial = serials[i];
        boards[i].link = "board-" + std::to_string(i + 1);
    }
    boards[2].faults.failedChannels = {4, 20, 45};
    boards[3].faults.stallAfter = 3;
    // Later than the reply's wait, every time.
    boards[7].faults.replyDelay = kLoadedReplySlack + std::chrono::milliseconds(1200);
    // Markup in the path too.
    boards[5].link = "\"><img src=x onerror=alert(2)>";

    // Every path a board will have, the one it comes back under too.
    std::string ports;
    for (RackBoard &b : boards)
        for (int plugged = 0; plugged < (&b == &boards[4] ? 3 : 1); ++plugged)
            ports += (ports.empty() ? "" : ":") + rack.linkFor(b, plugged);
    setenv("GLIMTRACE_PORTS", ports.c_str(), 1);
    for (RackBoard &b : boards)
        if (!rack.plug(b)) {
            std::cerr << "cannot start a simulated board\n";
            return 1;
        }

    StopOnSignals stop;
    Options o;
    o.command = "monitor";
    o.json = true;
    o.intervalMs = std::atoi(argv[2]);
    o.probeWaitMs = static_cast<int>(kLoadedProbeWait.count());
    o.waitMs = static_cast<int>(kLoadedReplySlack.count());
    o.metricsAddress = std::string("127.0.0.1:") + argv[1];
    const SysfsClassTtyFor sysfsRoot(rack.classTty().string());
    std::ofstream out(argv[3]);
    int status = -1;
    std::thread monitor([&] { status = Monitor(o, out, std::cerr); });

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        int n = -1, channel = -1;
        words >> command >> n >> channel;
        RackBoard *b = n >= 0 && n < 8 ? &boards[n] : nullptr;
        if (command == "quit")
            break;
        if (command == "flags") {
            std::string json = "{";
            for (const RackBoard &r : boards)
                json += std::string(json.size() > 1 ? "," : "") + JsonText(r.serial) + ":" +
                        JsonText(r.sim ? r.sim->flagString() : "");
            std::cout << json << "}" << std::endl;
            continue;
        }
        if (command == "fail" && b && channel >= 0 && channel < 48)
            b->sim->setChannelFailed(channel, true);
        else if (command == "pull" && b && b->plugged > 0) {
            // As an unplug takes the device node away.
            b->sim->hangUp();
            fs::remove(rack.linkFor(*b, b->plugged - 1));
        } else if (command == "back" && b && !rack.plug(*b)) {
            std::cout << "error" << std::endl;
            continue;
        } else if (command != "fail" && command != "pull" && command != "back") {
            std::cout << "error" << std::endl;
            continue;
        }
        std::cout << "ok" << std::endl;
    }
    std::raise(SIGTERM);
    monitor.join();
    for (RackBoard &b : boards)
        b.sim.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
