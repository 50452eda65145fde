#include "cli.h"

#include "glimtrace_version.h"
#include "jsonout.h"
#include "watchwait.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kDefaultWaitMs = 200;
constexpr int kMaxWaitMs = 60000;
constexpr int kDefaultIntervalMs = 1000;
constexpr int kMaxIntervalMs = 3600000;
constexpr int kMaxRepeat = 1000000;
constexpr const char *kProgram = "glimtrace-cli";

const char *kUsageHead = R"(Usage: glimtrace-cli COMMAND [OPTION]...
Talk to the Kestrola demonstration board over its serial (COM) port.

Commands:
)";

#ifdef _WIN32
const char *kUsagePorts =
    R"(  ports                 list the serial ports Windows has, one a line: COM<n>, the device
                        path and the device's name where Windows gives one
)";
#else
const char *kUsagePorts =
    R"(  ports                 list the serial ports, one a line: COM<n>, the device path and,
                        for USB devices, vendor:product and the product name
)";
#endif

const char *kUsageCommands =
    R"(  find                  search COM1 to COM32 for the board and print COM<n> and its path
  detect                run the LED error detection; print the board's port, the reply
                        (control bytes escaped), a table of the 16 positions with red,
                        green and blue each good or FAILED, and the 48 flags in channel order
  key left|right|ok|esc send one key to the board
  watch                 wait for a board to be plugged in, run one detection on it and
                        print the result, then wait for the next board; a board already
                        plugged in at the start is the first; ends on SIGINT (Ctrl-C)

Options:
  --port N              detect, key: use COM N instead of searching; it must answer
                        the board's probe
  --wait MS             detect, watch: the longest wait for the reply (default 200)
  --probe-wait MS       find, detect, key, watch: the longest wait for the answer to the
                        probe (default 10, the board's own; more for a slow bridge)
  --repeat K            detect: run the detection K times (default 1)...
  --interval MS         ...one every MS milliseconds (default 1000)
  --count N             watch: end after N boards (default: run until SIGINT)
  --json                ports, find, detect, watch: print JSON, one object a line
                        (for detect and watch, one object for each detection)
  --help                display this help and exit
  --version             output version information and exit

)";

#ifdef _WIN32
const char *kUsagePortList =
    R"(COM n is the Windows port \\.\COMn. GLIMTRACE_PORTS has no meaning on Windows.
)";
#else
const char *kUsagePortList =
    R"(COM n is the n-th entry of the port list: the colon-separated device paths in
GLIMTRACE_PORTS when that is set, otherwise the kernel's serial devices, USB first.
)";
#endif

const char *kUsageExit = R"(
Exit status:
  0   success; for detect, a valid reply with all 48 channels good
  1   a valid reply with some channels failed
  2   the board gave no valid reply, or did not take the key
  3   no board found (for ports: no ports listed)
  4   the board went away
  64  usage error
  74  the output could not be written
With --repeat the status is the worst (highest) of all detections; a board that goes
away ends the repetitions with status 4. watch ends with 0 on SIGINT, and after --count N
boards with the worst status of their detections.
)";

struct Options {
    std::string command;
    std::vector<std::string> operands;
    std::vector<std::string> given; // the options named, to check they fit the command
    int port = 0;
    int waitMs = kDefaultWaitMs;
    int probeWaitMs = static_cast<int>(kProbeWait.count());
    int repeat = 1;
    int intervalMs = kDefaultIntervalMs;
    int count = 0; // watch: 0 runs until SIGINT
    bool json = false;
};

struct UsageError {
    std::string message;
};

bool ParseInt(const std::string &text, int low, int high, int &out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Returns the parse result or the one-line reason it is not usable.
std::optional<UsageError> Parse(int argc, const char *const *argv, Options &o)
{
    struct Numeric {
        const char *name;
        int low, high;
        int Options::*field;
    };
    static const Numeric numerics[] = {
        {"--port", 1, kMaxPorts, &Options::port},
        {"--wait", 1, kMaxWaitMs, &Options::waitMs},
        {"--probe-wait", 1, kMaxWaitMs, &Options::probeWaitMs},
        {"--repeat", 1, kMaxRepeat, &Options::repeat},
        {"--interval", 0, kMaxIntervalMs, &Options::intervalMs},
        {"--count", 1, kMaxRepeat, &Options::count},
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (o.command.empty())
                o.command = arg;
            else
                o.operands.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        if (name == "--json") {
            if (inlineValue)
                return UsageError{"--json takes no value"};
            o.json = true;
            o.given.push_back(name);
            continue;
        }
        const Numeric *numeric = nullptr;
        for (const auto &n : numerics)
            if (name == n.name)
                numeric = &n;
        if (!numeric)
            return UsageError{"unknown option '" + PrintableBytes(arg) + "'"};
        if (!inlineValue) {
            if (i + 1 >= argc)
                return UsageError{name + " needs a value"};
            value = argv[++i];
        }
        if (!ParseInt(value, numeric->low, numeric->high, o.*(numeric->field)))
            return UsageError{name + " takes a number from " + std::to_string(numeric->low) +
                              " to " + std::to_string(numeric->high) + ", not '" +
                              PrintableBytes(value) + "'"};
        o.given.push_back(name);
    }
    if (o.command.empty())
        return UsageError{"no command given"};

    std::vector<std::string> allowed;
    std::size_t operands = 0;
    if (o.command == "ports") {
        allowed = {"--json"};
    } else if (o.command == "find") {
        allowed = {"--probe-wait", "--json"};
    } else if (o.command == "detect") {
        allowed = {"--port", "--wait", "--probe-wait", "--repeat", "--interval", "--json"};
    } else if (o.command == "watch") {
        allowed = {"--wait", "--probe-wait", "--count", "--json"};
    } else if (o.command == "key") {
        allowed = {"--port", "--probe-wait"};
        operands = 1;
        if (o.operands.empty())
            return UsageError{"key needs one of left, right, ok, esc"};
    } else {
        return UsageError{"unknown command '" + PrintableBytes(o.command) + "'"};
    }
    if (o.operands.size() > operands)
        return UsageError{"unexpected argument '" + PrintableBytes(o.operands[operands]) + "'"};
    for (const auto &g : o.given)
        if (std::find(allowed.begin(), allowed.end(), g) == allowed.end())
            return UsageError{o.command + " does not take " + g};
    return std::nullopt;
}

std::optional<BoardKey> KeyNamed(const std::string &name)
{
    if (name == "left")
        return BoardKey::Left;
    if (name == "right")
        return BoardKey::Right;
    if (name == "ok")
        return BoardKey::Ok;
    if (name == "esc")
        return BoardKey::Escape;
    return std::nullopt;
}

int Fail(std::ostream &err, int status, const std::string &message)
{
    err << kProgram << ": " << message << "\n";
    return status;
}

// Paths on Windows are the ones the port list forms ("\\.\COM5"): shown as Windows spells them.
std::string ShownPath(const std::string &path)
{
#ifdef _WIN32
    return path;
#else
    return PrintableBytes(path);
#endif
}

std::string PortLabel(int n, const std::string &path)
{
    std::string label = "COM" + std::to_string(n);
    return path.empty() ? label : label + " " + ShownPath(path);
}

std::string PortInWords(int n, const std::string &path)
{
    return "COM" + std::to_string(n) + " (" + ShownPath(path) + ")";
}

std::string NoPortsMessage()
{
#ifdef _WIN32
    const char *env = nullptr; // the variable means nothing on Windows
#else
    const char *env = std::getenv(kPortsVariable);
#endif
    if (env)
        return std::string("no serial ports listed (") + kPortsVariable + " is set and names none)";
    return "no serial ports found";
}

// ": permission denied; add your user to the group dialout and log in again": the problem and,
// where there is one, what to do about it, for the end of a one-line failure.
std::string ProblemInWords(PortProblem problem)
{
    std::string text = PortProblemText(problem);
    std::string hint = PortProblemHint(problem);
    if (!hint.empty()) {
        hint[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(hint[0])));
        if (hint.back() == '.')
            hint.pop_back();
        text += "; " + hint;
    }
    return text;
}

std::string RangeInWords(int count)
{
    return count == 1 ? std::string("COM1") : "COM1 to COM" + std::to_string(count);
}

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

// Why a reply did not count: how much of it came, and whether it began as a reply does.
std::string InvalidReplyInWords(const ExchangeRecord &exchange)
{
    if (!exchange.requestSent)
        return "the request did not go out (the board is not taking bytes)";
    const std::string &got = exchange.received;
    if (got.empty())
        return "nothing arrived";
    const bool start = got.compare(0, 5, "START") == 0;
    return std::to_string(got.size()) + " of " + std::to_string(kReplySize) + " bytes arrived, " +
           (start ? "starting with START" : "not starting with START");
}

// The failure line Connect wrote, without the program's name, for the JSON "error" member.
std::string FailureText(const std::string &line)
{
    std::string text = line;
    const std::string prefix = std::string(kProgram) + ": ";
    if (text.compare(0, prefix.size(), prefix) == 0)
        text.erase(0, prefix.size());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

JsonObject &TextOrNull(JsonObject &j, const char *key, const std::string &value)
{
    return value.empty() ? j.null(key) : j.text(key, value);
}

JsonObject &ComOrNull(JsonObject &j, int n)
{
    return n > 0 ? j.number("com", n) : j.null("com");
}

std::string FlagString(const LedFlags &flags)
{
    std::string text;
    for (auto f : flags)
        text += f ? '1' : '0';
    return text;
}

// [{"position":5,"colour":"red"}, ...] in channel order of position, then colour.
std::string FailedChannelsJson(const LedFlags &flags)
{
    static const char *colours[] = {"red", "green", "blue"};
    std::string json = "[";
    for (int p = 0; p < 16; ++p)
        for (int c = 0; c < 3; ++c)
            if (!flags[LedFlagIndex(p, c)]) {
                if (json.size() > 1)
                    json += ",";
                json += JsonObject().number("position", p).text("colour", colours[c]).str();
            }
    return json + "]";
}

// One detection: when it ran, where, what arrived and what it means.
struct Run {
    std::chrono::system_clock::time_point time;
    int com = 0;
    std::string path;
    Detection detection = Detection::NotValid;
    std::string text;
    LedFlags flags{};
    std::string received;
    int status = kExitAllGood;
    std::string error; // the failure in words; empty when there is none
};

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

std::string RunJson(const Run &r, int run)
{
    const bool valid = r.detection == Detection::Valid;
    JsonObject j;
    j.text("time", IsoTime(r.time)).number("run", run);
    ComOrNull(j, r.com).text("path", r.path);
    j.flag("valid", valid).flag("gone", r.detection == Detection::BoardGone);
    // The reply text as the window shows it: what arrived, up to the first zero byte.
    j.number("bytes", static_cast<long long>(r.received.size()))
        .text("reply", r.received.substr(0, r.received.find('\0')));
    if (valid)
        j.text("flags", FlagString(r.flags)).raw("failed", FailedChannelsJson(r.flags));
    else
        j.null("flags").null("failed");
    j.number("status", r.status);
    return TextOrNull(j, "error", r.error).str();
}

// A detection that never ran: no board to run it on.
std::string NoBoardJson(const BoardLink &link, const Options &o, int status,
                        const std::string &error)
{
    JsonObject j;
    j.text("time", IsoTime(std::chrono::system_clock::now())).null("run");
    ComOrNull(j, o.port);
    TextOrNull(j, "path", link.PortPath(o.port));
    j.flag("valid", false).flag("gone", false).number("bytes", 0).null("reply");
    j.null("flags").null("failed").number("status", status);
    return TextOrNull(j, "error", error).str();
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

std::string PrintableBytes(const std::string &bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

std::string FormatPortLine(int n, const PortInfo &port)
{
    std::string line = PortLabel(n, port.path);
    if (port.usb && !port.vendorId.empty() && !port.productId.empty())
        line += " " + PrintableBytes(port.vendorId) + ":" + PrintableBytes(port.productId);
    if (port.usb && !port.productName.empty())
        line += " " + PrintableBytes(port.productName);
    if (!port.friendlyName.empty())
        line += " " + PrintableBytes(port.friendlyName);
    return line;
}

std::string FormatDetection(const std::string &replyText, const LedFlags &flags)
{
    std::string out = "reply: " + PrintableBytes(replyText) + "\n";
    out += "position  red     green   blue\n";
    auto word = [&](int p, int c) { return flags[LedFlagIndex(p, c)] ? "good" : "FAILED"; };
    char row[64];
    for (int p = 0; p < 16; ++p) {
        std::snprintf(row, sizeof row, "%8d  %-6s  %-6s  %s\n", p, word(p, 0), word(p, 1),
                      word(p, 2));
        out += row;
    }
    out += "flags: ";
    for (auto f : flags)
        out += f ? '1' : '0';
    out += "\n";
    return out;
}

namespace
{

int RunCommand(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--help") {
            out << kUsageHead << kUsagePorts << kUsageCommands << kUsagePortList << kUsageExit;
            return kExitAllGood;
        }
        if (arg == "--version") {
            out << kProgram << " " << GLIMTRACE_VERSION << "\n";
            return kExitAllGood;
        }
    }
    Options o;
    if (auto usage = Parse(argc, argv, o))
        return Fail(err, kExitUsage, usage->message + " (try 'glimtrace-cli --help')");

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
            out << NoBoardJson(*link, o, status, error) << "\n";
        return status;
    }
    if (key)
        return Key(*link, *key, o.operands.front(), out, err);
    return Detect(*link, o, out, err);
}

} // namespace

int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err)
{
    const int status = RunCommand(argc, argv, out, err);
    // A result that never reached its reader is no success (a full disk, a closed pipe).
    if (!out.flush())
        return Fail(err, kExitOutputError, "cannot write the output");
    return status;
}
