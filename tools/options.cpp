#include "options.h"

#include "textreport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace
{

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

} // namespace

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

std::string UsageText()
{
    return std::string(kUsageHead) + kUsagePorts + kUsageCommands + kUsagePortList + kUsageExit;
}
