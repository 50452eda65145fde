/*
 * Turns the command line into an Options record and holds the help text. Parse walks the arguments
 * once, storing values and noting the name of each option it accepts. Only after the walk, when
 * the command is known, does it check those names and the operands against what the command takes,
 * so options may stand before or after the command. The small parsers it calls write their result
 * only on success, and Parse turns their refusal into a one-line UsageError. UsageText joins the
 * help from pieces chosen at compile time by platform and by whether the build has a web server.
 */
#include "options.h"

#include "textreport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace
{

// The help pieces are raw strings, so their line breaks and spaces are printed as typed. This one
// ends right after "Commands:", and the next two continue that list: in both, descriptions start
// after 24 characters and have to stay aligned.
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

// Defaults, limits and statuses are typed here by hand, not taken from the constants Parse uses. A
// changed default, range or list of allowed options needs the same change in this text.
const char *kUsageCommands =
    R"(  find                  search COM1 to COM32 for the board and print COM<n> and its path;
                        with --timeout, keep looking until the time runs out
  detect                run the LED error detection; print the board's port, the reply
                        (control bytes escaped), a table of the 16 positions with red,
                        green and blue each good or FAILED, and the 48 flags in channel order
  key left|right|ok|esc send one key to the board
  watch                 wait for a board to be plugged in, run one detection on it and
                        print the result, then wait for the next board; a board already
                        plugged in at the start is the first; ends on SIGINT (Ctrl-C)
                        or SIGTERM
  monitor               watch every board on the host at once: each found at the start or
                        when it is plugged in, known by its serial number (else its USB
                        port, else its path), and detected every --interval ms on its own
                        until it goes away; a slow, stalled or pulled board delays no other,
                        nor does an output that is not read. Two boards with one serial
                        number are told apart by their USB ports; a port held by another
                        program is looked at again while it runs. One line a detection,
                        naming the board; ends on SIGINT or SIGTERM with a summary for each
                        board

Options:
  --port N|PATH         detect, key: use COM N (given as N or COMN), or the serial device
                        at PATH, instead of searching; it must answer the board's probe
  --wait MS             detect, watch, monitor: the longest wait for the reply (default 200)
  --probe-wait MS       find, detect, key, watch, monitor: the longest wait for the
                        answer to the probe (default 10, the board's own; more for a slow
                        bridge)
  --repeat K            detect: run the detection K times (default 1)...
  --interval MS         ...one every MS milliseconds (default 1000); monitor: each board
                        detected every MS milliseconds (default 1000)
  --count N             watch: end after N boards (default: run until SIGINT)
  --timeout SECONDS     find, watch, monitor: give up after SECONDS (a fraction such as
                        0.5 too) and end with status 5
  --json                ports, find, detect, watch, monitor: print JSON, one object a
                        line (for detect, watch and monitor, one object for each
                        detection), each with its "kind", each failure with a stable
                        "code"
  --quiet               print nothing but errors; the exit status tells the result
  --log FILE            detect, watch, monitor: append the fault log to FILE as CSV while
                        running: a row for each channel turning failed or good, with its
                        time and the board (monitor: one file for all boards); a row that
                        cannot be written ends the run (status 74). FILE must be a
                        regular file, new or with the same header
  --svg FILE            detect, watch: write the board's picture to FILE at the end (SVG):
                        the last result, each LED shaded by how often it failed, with its
                        count beside it; its folder is checked before the board is opened
  --listen HOST:PORT    monitor: serve the board wall on http://HOST:PORT/ (a live page
                        with a tile for each board; /boards.json, /boards/ID.svg) and the
                        counts for Prometheus on /metrics; plain HTTP, GET and HEAD only.
                        ":PORT" is 127.0.0.1:PORT, IPv4 only; a port that cannot be had ends
                        the command at once with status 64, before any board is touched
  --metrics HOST:PORT   monitor: the same as --listen
  -h, --help            display this help and exit
  --version             output version information and exit

)";

#ifdef _WIN32
// The raw string keeps the backslashes of the device path as they are; in an ordinary literal each
// would have to be doubled.
const char *kUsagePortList =
    R"(COM n is the Windows port \\.\COMn. GLIMTRACE_PORTS has no meaning on Windows.
)";
#else
const char *kUsagePortList =
    R"(COM n is the n-th entry of the port list: the colon-separated device paths in
GLIMTRACE_PORTS when that is set, otherwise the kernel's serial devices, USB first.
)";
#endif

#ifdef GLIMTRACE_METRICS
const char *kUsageMetrics = "";
#else
const char *kUsageMetrics =
    R"(This build of glimtrace-cli has no web server: no --listen or --metrics, no board wall
(prometheus-cpp and civetweb are not available for it); monitor works without them.
)";
#endif

// The line break straight after the opening parenthesis gives the blank line before this section.
// The order of the numbers carries meaning: a higher status counts as worse, and Monitor takes the
// larger one when a timeout and a fault log error come together, so by this table 74 wins over 5.
const char *kUsageExit = R"(
Exit status:
  0   success; for detect, a valid reply with all 48 channels good
  1   a valid reply with some channels failed
  2   the board gave no valid reply, or did not take the key
  3   no board found (for ports: no ports listed)
  4   the board went away
  5   the --timeout ran out (find: no board found in time; watch, monitor: still
      watching)
  6   watch, monitor, find --timeout: nothing it could ever watch (GLIMTRACE_PORTS
      names no device, or, for watch and monitor, no folder it may read)
  64  usage error
  74  the output, the fault log or the picture could not be written (a full disk,
      a closed pipe), or the --log or --svg file cannot be used
)";

#ifdef _WIN32
const char *kUsageExitSignals =
    R"(  128+N  ended as Linux's signal N ends it: Ctrl-C 130 (SIGINT), Ctrl-Break, logoff
         and shutdown 143 (SIGTERM), the console closed 129 (SIGHUP); a search or
         an exchange under way ends at once, the port is put back
)";
#else
// The sums behind the figures: SIGHUP is 1, SIGINT 2, SIGQUIT 3 and SIGTERM 15, which gives 129,
// 130, 131 and 143. SIGPIPE is the exception, reported as an output failure.
const char *kUsageExitSignals =
    R"(  128+N  ended by signal N: SIGINT 130, SIGTERM 143, SIGHUP 129, SIGQUIT 131
         (SIGPIPE: 74); a search or an exchange under way ends at once, the port
         is put back
)";
#endif

const char *kUsageExitNotes =
    R"(detect --repeat and watch end with a summary: each channel that failed at least once,
with its count of failures and its first and latest failure time.
With --repeat the status is the worst (highest) of all detections; a board that goes
away ends the repetitions with status 4. watch ends with 0 on SIGINT or SIGTERM (with
130 or 143 when it cuts a --count short), after --count N boards with the worst status of
their detections, and with 5 when --timeout runs out. monitor ends with 0 on SIGINT or
SIGTERM and with 5 when --timeout runs out, after its summary either way.
)";

// Reads a plain decimal number within low to high, both included. On false, `out` keeps its value,
// so a caller's default or earlier setting survives a refused text.
bool ParseInt(const std::string &text, int low, int high, int &out)
{
    // strtol alone would accept leading blanks and a sign, so " 5", "+5" and "-5" are turned away
    // here. An empty text is too, which strtol would read as 0.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // A number too long for a long is caught by errno, one that fits a long but not the range by
    // the comparison. After this the cast to int loses nothing, since low and high are ints.
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    out = static_cast<int>(v);
    return true;
}

// "4" and "COM4" are COM 4; a value with a slash (or, for Windows, a backslash) is a device path.
bool ParsePort(const std::string &text, Options &o)
{
    // A copy is stripped of its prefix, because `text` is still needed whole if it turns out to be
    // a path. "COM" alone is not stripped, and so fails as a number.
    std::string number = text;
    if (number.size() > 3 && (number.compare(0, 3, "COM") == 0 || number.compare(0, 3, "com") == 0))
        number.erase(0, 3);
    // The number is tried first. "COM4" becomes "4" and sets port 4; "COM0" or a number above
    // kMaxPorts fails here and, having no slash, is refused below.
    if (ParseInt(number, 1, kMaxPorts, o.port)) {
        // Port and path exclude each other: setting one resets the other, so with --port given
        // twice the last one holds alone.
        o.portPath.clear();
        return true;
    }
    if (text.find_first_of("/\\") == std::string::npos)
        return false;
    o.port = 0;
    o.portPath = text;
    return true;
}

// Whole seconds or a decimal fraction down to milliseconds: "30", "0.5", "2.25".
bool ParseSeconds(const std::string &text, int &ms)
{
    const std::size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    int seconds = 0;
    // The whole part may be missing only if a fraction follows: ".5" passes with 0 seconds, while
    // "" and "." go to ParseInt as an empty text and fail.
    if (!(whole.empty() && !fraction.empty()) && !ParseInt(whole, 0, kMaxTimeoutSeconds, seconds))
        return false;
    // A point needs one to three digits after it, so "5." and "0.0005" are refused rather than
    // rounded.
    if (point != std::string::npos &&
        (fraction.empty() || fraction.size() > 3 ||
         fraction.find_first_not_of("0123456789") != std::string::npos))
        return false;
    // Padding on the right turns the digits into milliseconds: "5" becomes "500" and "25" becomes
    // "250", so "2.25" gives 2 * 1000 + 250 = 2250. Without a point the empty fraction becomes
    // "000".
    fraction.resize(3, '0');
    const int total = seconds * 1000 + std::stoi(fraction);
    // The upper limit is checked again on the total, since the largest whole number with a
    // fraction added would exceed it. Zero is refused because Monitor takes a timeoutMs of 0 as no
    // deadline.
    if (total <= 0 || total > kMaxTimeoutSeconds * 1000)
        return false;
    ms = total;
    return true;
}

// "HOST:PORT", ":PORT" (127.0.0.1) or "[IPV6]:PORT", written back as HOST:PORT.
bool ParseMetricsAddress(const std::string &text, std::string &address)
{
    // The last colon separates the port, so the colons inside "[::1]:9100" stay with the host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = text.substr(0, colon);
    int port = 0;
    if (!ParseInt(text.substr(colon + 1), 1, 65535, port))
        return false;
    if (host.empty())
        host = "127.0.0.1";
    // The brackets stay in the host and are written back with it. "::1:9100" splits into "::1" and
    // 9100, and is then refused for its colon outside brackets.
    const bool bracketed = host.front() == '[' && host.back() == ']' && host.size() > 2;
    if (!bracketed && host.find(':') != std::string::npos)
        return false; // an IPv6 address goes in brackets, so that its port is not mistaken
    if (host.find_first_of(" /\\,") != std::string::npos)
        return false;
    address = host + ":" + std::to_string(port);
    return true;
}

} // namespace

// The same macro selects the help's note on the web server, so the help and Parse agree on what
// the build offers.
bool MetricsBuiltIn()
{
#ifdef GLIMTRACE_METRICS
    return true;
#else
    return false;
#endif
}

// Returns the parse result or the one-line reason it is not usable.
std::optional<UsageError> Parse(int argc, const char *const *argv, Options &o)
{
    // One row for each option that takes a whole number: its range, both ends included, and the
    // Options member it fills. A new row is parsed without further code, but its name must also go
    // into the allowed list of each command that takes it.
    struct Numeric {
        const char *name;
        int low, high;
        int Options::*field;
    };
    static const Numeric numerics[] = {
        {"--wait", 1, kMaxWaitMs, &Options::waitMs},
        {"--probe-wait", 1, kMaxWaitMs, &Options::probeWaitMs},
        {"--repeat", 1, kMaxRepeat, &Options::repeat},
        {"--interval", 0, kMaxIntervalMs, &Options::intervalMs},
        {"--count", 1, kMaxRepeat, &Options::count},
    };
    static const struct {
        const char *name;
        bool Options::*field;
    } flags[] = {{"--json", &Options::json}, {"--quiet", &Options::quiet}};
    // Set by the first "--". From then on even a word with a leading dash is a command or an
    // operand, and a second "--" is an operand too.
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A single "-" is shorter than two characters and so counts as a word, not an option.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (o.command.empty())
                o.command = arg;
            else
                o.operands.push_back(arg);
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        // Only the first "=" splits, so "--log=a=b.csv" names the file "a=b.csv". inlineValue is
        // kept apart from the value because "--log=" has an empty value, which must not make the
        // next argument be taken instead.
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        bool isFlag = false;
        for (const auto &f : flags) {
            if (name != f.name)
                continue;
            if (inlineValue)
                return UsageError{name + " takes no value"};
            o.*(f.field) = true;
            isFlag = true;
        }
        if (isFlag) {
            // Whether the command takes this option cannot be judged yet, since the command may
            // still follow.
            o.given.push_back(name);
            continue;
        }
        // --metrics is the older name of --listen: the one address serves both.
        if (name == "--listen" || name == "--metrics") {
            if (!inlineValue) {
                if (i + 1 >= argc)
                    return UsageError{name + " needs HOST:PORT"};
                // The increment consumes the value, so the loop does not see it again as a word of
                // its own. The next argument is taken as it stands, even if it begins with a dash.
                value = argv[++i];
            }
            if (!o.metricsAddress.empty())
                return UsageError{"--listen and --metrics name one address: give it once"};
            if (!ParseMetricsAddress(value, o.metricsAddress))
                return UsageError{name +
                                  " takes HOST:PORT or :PORT, a port from 1 to 65535, not '" +
                                  PrintableBytes(value) + "'"};
            o.given.push_back(name);
            continue;
        }
        if (name == "--log" || name == "--svg") {
            if (!inlineValue) {
                if (i + 1 >= argc)
                    return UsageError{name + " needs a file name"};
                value = argv[++i];
            }
            // An empty path stands for no file in Options, as Monitor's test of logPath shows, so
            // an empty name would silently drop the option.
            if (value.empty())
                return UsageError{name + " needs a file name"};
            (name == "--log" ? o.logPath : o.svgPath) = value;
            o.given.push_back(name);
            continue;
        }
        // Stays null for --port and --timeout, which have their own parsers below. Other names
        // without a row are refused before a value is looked for.
        const Numeric *numeric = nullptr;
        for (const auto &n : numerics)
            if (name == n.name)
                numeric = &n;
        if (!numeric && name != "--port" && name != "--timeout")
            return UsageError{"unknown option '" + PrintableBytes(arg) + "'"};
        if (!inlineValue) {
            if (i + 1 >= argc)
                return UsageError{name + " needs a value"};
            value = argv[++i];
        }
        o.given.push_back(name);
        if (name == "--port") {
            if (!ParsePort(value, o))
                return UsageError{"--port takes a COM number from 1 to " +
                                  std::to_string(kMaxPorts) + " or a device path, not '" +
                                  PrintableBytes(value) + "'"};
            continue;
        }
        if (name == "--timeout") {
            if (!ParseSeconds(value, o.timeoutMs))
                return UsageError{"--timeout takes a number of seconds above 0 and up to " +
                                  std::to_string(kMaxTimeoutSeconds) + ", not '" +
                                  PrintableBytes(value) + "'"};
            continue;
        }
        // `numeric` is not null here: --port and --timeout have already continued, and names
        // without a row have returned.
        if (!ParseInt(value, numeric->low, numeric->high, o.*(numeric->field)))
            return UsageError{name + " takes a number from " + std::to_string(numeric->low) +
                              " to " + std::to_string(numeric->high) + ", not '" +
                              PrintableBytes(value) + "'"};
    }
    if (o.command.empty())
        return UsageError{"no command given"};

    // The options the chosen command takes, under each name they can be typed with, which is why
    // monitor lists both --listen and --metrics. `operands` is how many words may follow the
    // command.
    std::vector<std::string> allowed;
    std::size_t operands = 0;
    if (o.command == "ports") {
        allowed = {"--json", "--quiet"};
    } else if (o.command == "find") {
        allowed = {"--probe-wait", "--timeout", "--json", "--quiet"};
    } else if (o.command == "detect") {
        allowed = {"--port", "--wait",  "--probe-wait", "--repeat", "--interval",
                   "--json", "--quiet", "--log",        "--svg"};
    } else if (o.command == "watch") {
        allowed = {"--wait", "--probe-wait", "--count", "--timeout",
                   "--json", "--quiet",      "--log",   "--svg"};
    } else if (o.command == "monitor") {
        allowed = {"--wait",  "--probe-wait", "--interval", "--timeout", "--json",
                   "--quiet", "--log",        "--listen",   "--metrics"};
    } else if (o.command == "key") {
        allowed = {"--port", "--probe-wait", "--quiet"};
        operands = 1;
        // Only the presence of a word is checked here; KeyNamed decides whether it names a key.
        if (o.operands.empty())
            return UsageError{"key needs one of left, right, ok, esc"};
    } else {
        return UsageError{"unknown command '" + PrintableBytes(o.command) + "'"};
    }
    // The index is that of the first word too many: for "key left right" one is allowed, and
    // operands[1] is "right".
    if (o.operands.size() > operands)
        return UsageError{"unexpected argument '" + PrintableBytes(o.operands[operands]) + "'"};
    for (const auto &g : o.given)
        if (std::find(allowed.begin(), allowed.end(), g) == allowed.end())
            return UsageError{o.command + " does not take " + g};
    if (o.quiet && o.json)
        return UsageError{"--quiet and --json do not go together"};
    // Comes after the check by command, so "find --listen :9100" is told that find does not take
    // it, in any build.
    if (!o.metricsAddress.empty() && !MetricsBuiltIn())
        return UsageError{"--listen and --metrics are not in this build of glimtrace-cli (it has "
                          "no web server)"};
    // Only now is `o` complete; a return with an error leaves in it whatever was read before.
    return std::nullopt;
}

// The match is exact, in lower case: "OK" or "escape" gives no key.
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
    // The first piece is made a std::string because two char pointers cannot be added; the rest
    // are then appended in reading order.
    return std::string(kUsageHead) + kUsagePorts + kUsageCommands + kUsagePortList + kUsageMetrics +
           kUsageExit + kUsageExitSignals + kUsageExitNotes;
}
