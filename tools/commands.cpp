#include "commands.h"

#include "cli.h"
#include "jsonreport.h"
#include "textreport.h"
#include "watchwait.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Leaves the board open in `link`; otherwise says why in one line and returns the exit status.
int Connect(BoardLink &link, const Options &o, std::ostream &err)
{
    link.setProbeWait(std::chrono::milliseconds(o.probeWaitMs));
    if (o.port == 0) {
        if (link.FindBoardPort() > 0)
            return kExitAllGood;
        const int count = link.portCount();
        if (count == 0)
            return Fail(err, kExitNoBoard, "no board found: " + NoPortsMessage());
        std::string why;
        if (const PortAttempt *a = MostTellingAttempt(link.lastSearch()))
            why = " (" + PortLabel(a->number, a->path) + ": " + ProblemInWords(a->problem) + ")";
        return Fail(err, kExitNoBoard, "no board found on " + RangeInWords(count) + why);
    }
    const std::string path = link.PortPath(o.port);
    if (path.empty()) {
        const int count = link.portCount();
        return Fail(err, kExitNoBoard,
                    "there is no COM" + std::to_string(o.port) + ": " +
                        (count == 0        ? NoPortsMessage()
                         : o.port <= count ? "its entry in the port list is empty"
                                           : "the port list has " + std::to_string(count) +
                                                 (count == 1 ? " entry" : " entries")));
    }
    if (link.ProbeBoard(o.port))
        return kExitAllGood;
    const PortProblem problem = link.lastSearch().back().problem;
    const bool opened = problem == PortProblem::NoAnswer || problem == PortProblem::WrongAnswer ||
                        problem == PortProblem::ProbeNotTaken ||
                        problem == PortProblem::AnsweredLate;
    return Fail(err, kExitNoBoard,
                (opened ? "no board on " : "cannot open ") + PortInWords(o.port, path) + ": " +
                    ProblemInWords(problem));
}

Run RunDetection(BoardLink &link, int waitMs, const std::string &which)
{
    Run r;
    r.com = link.openPortNumber();
    r.path = link.PortPath(r.com);
    const std::string where = PortInWords(r.com, r.path);
    r.time = std::chrono::system_clock::now();
    r.detection = link.RunErrorDetection(waitMs, r.text, r.flags);
    r.received = link.lastExchange().received;
    switch (r.detection) {
    case Detection::Valid:
        r.status = std::all_of(r.flags.begin(), r.flags.end(), [](auto f) { return f != 0; })
                       ? kExitAllGood
                       : kExitSomeFailed;
        break;
    case Detection::BoardGone:
        r.status = kExitBoardGone;
        r.error = "the board on " + where + " went away" + which;
        break;
    case Detection::NotValid:
        r.status = kExitNoValidReply;
        r.error = "no valid reply from " + where + " within " + std::to_string(waitMs) + " ms" +
                  which + ": " + InvalidReplyInWords(link.lastExchange());
        break;
    }
    return r;
}

// Connect, with the failure line also kept for the JSON output.
int ConnectSaying(BoardLink &link, const Options &o, std::ostream &err, std::string &error)
{
    std::ostringstream line;
    const int status = Connect(link, o, line);
    err << line.str();
    error = FailureText(line.str());
    return status;
}

int Ports(const Options &o, std::ostream &out, std::ostream &err)
{
    const std::vector<PortInfo> ports = ListComPorts();
    // A port's own COM number where the system gives one (Windows), else its place in the list.
    auto numberOf = [&](std::size_t i) {
        return ports[i].number > 0 ? ports[i].number : static_cast<int>(i) + 1;
    };
    std::size_t beyond = 0;
    std::string list = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const int n = numberOf(i);
        if (n > kMaxPorts) {
            ++beyond;
            continue;
        }
        const PortInfo &p = ports[i];
        if (!o.json) {
            out << FormatPortLine(n, p) << "\n";
            continue;
        }
        JsonObject j;
        j.number("com", n);
        TextOrNull(j, "path", p.path).flag("usb", p.usb);
        TextOrNull(j, "vendor", p.vendorId);
        TextOrNull(j, "product", p.productId);
        TextOrNull(j, "name", p.productName);
        list += (list.size() > 1 ? "," : "") + j.str();
    }
    if (o.json) {
        JsonObject j;
        j.text("time", IsoTime(std::chrono::system_clock::now())).raw("ports", list + "]");
        j.number("status", ports.empty() ? kExitNoBoard : kExitAllGood);
        out << TextOrNull(j, "error", ports.empty() ? NoPortsMessage() : "").str() << "\n";
    }
    if (ports.empty())
        return Fail(err, kExitNoBoard, NoPortsMessage());
    if (beyond > 0)
        err << kProgram << ": " << beyond
            << " further ports come after COM32 and are never searched\n";
    return kExitAllGood;
}

int Find(const Options &o, std::ostream &out, std::ostream &err)
{
    BoardLink link;
    std::string error;
    const int status = ConnectSaying(link, o, err, error);
    const int n = status == kExitAllGood ? link.openPortNumber() : 0;
    if (!o.json) {
        if (n > 0)
            out << PortLabel(n, link.PortPath(n)) << "\n";
        return status;
    }
    std::string passedOver = "[";
    for (const PortAttempt &a : link.lastSearch()) {
        JsonObject attempt;
        attempt.number("com", a.number);
        TextOrNull(attempt, "path", a.path).text("problem", PortProblemText(a.problem));
        passedOver += (passedOver.size() > 1 ? "," : "") + attempt.str();
    }
    JsonObject j;
    j.text("time", IsoTime(std::chrono::system_clock::now()));
    ComOrNull(j, n);
    TextOrNull(j, "path", link.PortPath(n)).number("status", status);
    TextOrNull(j, "error", error).raw("passed_over", passedOver + "]");
    out << j.str() << "\n";
    return status;
}

// One detection's result: its JSON line, or the heading and the table; a failure as its line on
// standard error. Returns the run's exit status.
int Report(const Run &r, int run, const std::string &heading, const Options &o, std::ostream &out,
           std::ostream &err)
{
    if (o.json) {
        out << RunJson(r, run) << "\n";
    } else {
        out << heading;
        if (r.detection == Detection::Valid)
            out << FormatDetection(r.text, r.flags);
    }
    out.flush();
    if (!r.error.empty())
        Fail(err, r.status, r.error);
    return r.status;
}

int Detect(BoardLink &link, const Options &o, std::ostream &out, std::ostream &err)
{
    const int n = link.openPortNumber();
    if (!o.json)
        out << PortLabel(n, link.PortPath(n)) << "\n";
    out.flush();

    const auto interval = std::chrono::milliseconds(o.intervalMs);
    auto next = Clock::now();
    int worst = kExitAllGood;
    for (int run = 1; run <= o.repeat; ++run) {
        if (run > 1) {
            // Start to start; a detection that overran does not make the next ones bunch up.
            next = std::max(next + interval, Clock::now());
            std::this_thread::sleep_until(next);
            if (!o.json)
                out << "\n";
        }
        const std::string which =
            o.repeat > 1 ? " (run " + std::to_string(run) + " of " + std::to_string(o.repeat) + ")"
                         : std::string();
        const Run r = RunDetection(link, o.waitMs, which);
        const std::string heading = o.repeat > 1 ? "run " + std::to_string(run) + " of " +
                                                       std::to_string(o.repeat) + " at " +
                                                       IsoTime(r.time) + "\n"
                                                 : std::string();
        worst = std::max(worst, Report(r, run, heading, o, out, err));
        if (r.detection == Detection::BoardGone)
            return kExitBoardGone;
    }
    return worst;
}

// Boards one after another: each found when it is plugged in, detected once, and let go when it
// is pulled out. Only devices that just appeared are probed.
int Watch(const Options &o, std::ostream &out, std::ostream &err)
{
    BoardLink link;
    link.setProbeWait(std::chrono::milliseconds(o.probeWaitMs));
    // Watching starts before the first search, so that a board plugged in meanwhile is not missed.
    WatchWaiter waiter(link);
    if (!waiter.problem().empty())
        return Fail(err, kExitNoBoard, "cannot watch for devices: " + waiter.problem());
    int boards = 0;
    int worst = kExitAllGood;
    auto detectBoard = [&] {
        ++boards;
        const Run r = RunDetection(link, o.waitMs, " (board " + std::to_string(boards) + ")");
        const std::string heading = std::string(boards > 1 ? "\n" : "") + "board " +
                                    std::to_string(boards) + " on " + PortLabel(r.com, r.path) +
                                    " at " + IsoTime(r.time) + "\n";
        worst = std::max(worst, Report(r, boards, heading, o, out, err));
    };
    if (link.FindBoardPort() > 0)
        detectBoard();
    while ((o.count == 0 || boards < o.count) && out.good()) {
        std::vector<std::string> appeared;
        switch (waiter.wait(link, appeared)) {
        case WatchEvent::Stop:
            return kExitAllGood;
        case WatchEvent::HungUp:
            link.Close();
            break;
        case WatchEvent::Appeared:
            // Devices that appear while a board is connected are not this run's business.
            if (link.isOpen())
                break;
            if (link.ProbePaths(appeared) > 0) {
                detectBoard();
                break;
            }
            // Held by another program (ModemManager probing it) or not yet opened up to us, or
            // a board not ready yet: it is looked at again rather than given up on.
            for (const PortAttempt &a : link.lastSearch())
                if (WorthAnotherLook(a.problem))
                    waiter.lookAgainLater(a.path);
            break;
        }
    }
    return worst;
}

int Key(BoardLink &link, BoardKey key, const std::string &name, std::ostream &out,
        std::ostream &err)
{
    const int n = link.openPortNumber();
    const std::string where = PortInWords(n, link.PortPath(n));
    switch (link.SendKey(key)) {
    case 1:
        out << "key " << name << " sent to " << PortLabel(n, link.PortPath(n)) << "\n";
        return kExitAllGood;
    case -1:
        return Fail(err, kExitBoardGone, "the board on " + where + " went away");
    default:
        return Fail(err, kExitNoValidReply,
                    "the board on " + where + " did not take the key within " +
                        std::to_string(kWriteTimeout.count()) + " ms");
    }
}

} // namespace

int RunCommand(const Options &o, std::ostream &out, std::ostream &err)
{
    if (o.command == "ports")
        return Ports(o, out, err);
    if (o.command == "find")
        return Find(o, out, err);
    if (o.command == "watch")
        return Watch(o, out, err);

    std::optional<BoardKey> key;
    if (o.command == "key") {
        key = KeyNamed(o.operands.front());
        if (!key)
            return Fail(err, kExitUsage,
                        "unknown key '" + PrintableBytes(o.operands.front()) +
                            "': use left, right, ok or esc (try 'glimtrace-cli --help')");
    }

    // A chosen port needs the list up front; a search lists the ports itself, as the window does.
    std::optional<BoardLink> link;
    if (o.port > 0)
        link.emplace(ListComPortPaths());
    else
        link.emplace();
    std::string error;
    if (int status = ConnectSaying(*link, o, err, error); status != kExitAllGood) {
        if (o.json)
            out << NoBoardJson(o.port, link->PortPath(o.port), status, error) << "\n";
        return status;
    }
    if (key)
        return Key(*link, *key, o.operands.front(), out, err);
    return Detect(*link, o, out, err);
}
