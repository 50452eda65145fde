#include "cli.h"

#include "glimtrace_version.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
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

Options:
  --port N              detect, key: use COM N instead of searching; it must answer
                        the board's probe
  --wait MS             detect: the longest wait for the reply (default 200)
  --repeat K            detect: run the detection K times (default 1)...
  --interval MS         ...one every MS milliseconds (default 1000)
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
away ends the repetitions with status 4.
)";

struct Options {
    std::string command;
    std::vector<std::string> operands;
    std::vector<std::string> given; // the options named, to check they fit the command
    int port = 0;
    int waitMs = kDefaultWaitMs;
    int repeat = 1;
    int intervalMs = kDefaultIntervalMs;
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
        {"--repeat", 1, kMaxRepeat, &Options::repeat},
        {"--interval", 0, kMaxIntervalMs, &Options::intervalMs},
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
    if (o.command == "ports" || o.command == "find") {
    } else if (o.command == "detect") {
        allowed = {"--port", "--wait", "--repeat", "--interval"};
    } else if (o.command == "key") {
        allowed = {"--port"};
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
                        problem == PortProblem::ProbeNotTaken;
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

int Ports(std::ostream &out, std::ostream &err)
{
    const std::vector<PortInfo> ports = ListComPorts();
    if (ports.empty())
        return Fail(err, kExitNoBoard, NoPortsMessage());
    std::size_t beyond = 0;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // A port's own COM number where the system gives one (Windows), else its place.
        const int n = ports[i].number > 0 ? ports[i].number : static_cast<int>(i) + 1;
        if (n > kMaxPorts)
            ++beyond;
        else
            out << FormatPortLine(n, ports[i]) << "\n";
    }
    if (beyond > 0)
        err << kProgram << ": " << beyond
            << " further ports come after COM32 and are never searched\n";
    return kExitAllGood;
}

int Find(const Options &o, std::ostream &out, std::ostream &err)
{
    BoardLink link;
    if (int status = Connect(link, o, err); status != kExitAllGood)
        return status;
    out << PortLabel(link.openPortNumber(), link.PortPath(link.openPortNumber())) << "\n";
    return kExitAllGood;
}

int Detect(BoardLink &link, const Options &o, std::ostream &out, std::ostream &err)
{
    const int n = link.openPortNumber();
    const std::string where = PortInWords(n, link.PortPath(n));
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
            out << "\n";
        }
        const std::string which =
            o.repeat > 1 ? " (run " + std::to_string(run) + " of " + std::to_string(o.repeat) + ")"
                         : std::string();
        std::string text;
        LedFlags flags{};
        const Detection d = link.RunErrorDetection(o.waitMs, text, flags);
        if (d == Detection::BoardGone) {
            Fail(err, kExitBoardGone, "the board on " + where + " went away" + which);
            return kExitBoardGone;
        }
        int status;
        if (d == Detection::Valid) {
            out << FormatDetection(text, flags);
            const bool allGood =
                std::all_of(flags.begin(), flags.end(), [](auto f) { return f != 0; });
            status = allGood ? kExitAllGood : kExitSomeFailed;
        } else {
            status = Fail(err, kExitNoValidReply,
                          "no valid reply from " + where + " within " + std::to_string(o.waitMs) +
                              " ms" + which + ": " + InvalidReplyInWords(link.lastExchange()));
        }
        out.flush();
        worst = std::max(worst, status);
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
        return Ports(out, err);
    if (o.command == "find")
        return Find(o, out, err);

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
    if (int status = Connect(*link, o, err); status != kExitAllGood)
        return status;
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
