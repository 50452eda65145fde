// glimtrace-board-sim: the Kestrola board on a pseudo-terminal, for the demo, tests and benchmarks.
#include "glimtrace_version.h"
#include "simboard.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace
{

const char *kUsage = R"(Usage: glimtrace-board-sim [OPTION]...
Serve a simulated Kestrola demonstration board on a pseudo-terminal until SIGINT or SIGTERM.
The first line of output is the device path to open.

  --decoys             also open a silent port and a port that answers the probe wrongly, and
                       print a second line GLIMTRACE_PORTS=... that puts the board behind them
  --link PATH          create a symbolic link PATH to the board's device; it is removed at a
                       hang-up and follows the board when it comes back (the first line is
                       then PATH). PATH must not exist, or be a link to a pseudo-terminal
                       that a simulator left behind: nothing else is replaced
  --socket PATH        serve the board on a Unix socket at PATH instead, one connection at a
                       time (for a virtual machine's serial device: QEMU's -chardev socket);
                       the first line is then PATH. Only a stale socket at PATH is replaced
  --device PATH        serve an existing terminal device instead, set raw (the gadget side of
                       a USB serial gadget, /dev/ttyGS0, as the board's firmware); after a
                       hang-up (the gadget unplugged) it is opened again; the first line is
                       then PATH
  --received FILE      append every byte the board receives to FILE as it arrives
  --fail LIST          channels (0..47, comma-separated) reported failed at start
  --delay MS           wait before each status reply
  --chunk N            send the reply in chunks of N bytes...
  --gap MS             ...with MS between chunks
  --truncate N         send only the first N bytes of each reply
  --extra N            append N bytes after the 58-byte reply
  --pace               send at the real 2400 baud byte time (4.17 ms a byte)
  --probe-answer TEXT  answer the probe with TEXT instead of "LED"
  --silent-probe       do not answer the probe
  --probe-delay MS     wait MS before answering each probe (a firmware that is not ready);
                       nothing else is read meanwhile
  --counter            end each reply with "\r\n" and the request's number in three digits
                       (001 for the first "T", after 999 again 001) in place of "\r\n0\r\n",
                       so that replies can be told apart; the reply stays 58 bytes
  --flood N            send N garbage bytes before each status reply
  --hang-up-after N    after N status replies, send half of the next one and hang up;
                       with --come-back, again N replies after every return
  --come-back MS       after a hang-up, reappear after MS (use with --link)
  --stall-after N      after N status replies, stop taking bytes (the line's flow stops)
  --flicker CH:K       report channel CH (0..47) failed in one status reply of K, at random
                       (repeatable for several channels); at exit, standard error says how
                       often each was, and the seed
  --seed N             the seed of --flicker's choices (default: from the clock), to replay a run
  --help               display this help and exit
  --version            output version information and exit

Keys: "a" and "d" move a cursor over the 48 channels, "s" toggles the channel under the
cursor between good and failed, "q" makes every channel good.
)";

// Returns the exit status for a wrong command line, so that main can return the call directly. The
// message goes to standard error, which keeps standard output for the device path that scripts
// read.
int Usage(const std::string &message)
{
    std::cerr << "glimtrace-board-sim: " << message
              << "\nTry 'glimtrace-board-sim --help' for more information.\n";
    return 64;
}

// Accepts a whole number from 0 to 1000000 and leaves `out` untouched on failure.
bool ParseInt(const char *text, int &out)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like one of its own.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // `end == text` means no digits were read, as for an empty string; a character left at `end`
    // means trailing text, so "12x" is refused.
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 1000000)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

// Reads the options, checks that they go together, starts the board and then sleeps until a stop
// signal. The exit status is 64 for a wrong command line, 1 when something cannot be opened or
// served, and 0 after --help, --version or a stop signal.
int main(int argc, char **argv)
{
    // The options that shape the board's behaviour collect here; the board is built from it after
    // the checks, and the report at the end reads it again.
    SimFaults faults;
    bool decoys = false;
    bool seedGiven = false;
    std::string link;
    std::string socketPath;
    std::string devicePath;
    std::string receivedPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Reads the number after the current option and steps over it. On failure `i` stays put
        // and the option's condition is false, so the chain falls through to the last branch,
        // which names the option in the error.
        auto value = [&](int &out) {
            if (i + 1 >= argc || !ParseInt(argv[i + 1], out))
                return false;
            ++i;
            return true;
        };
        int v = 0;
        // Options act in order: a wrong option before --help ends the run with an error, while
        // whatever follows --help is not looked at.
        if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "glimtrace-board-sim " << GLIMTRACE_VERSION << "\n"
                      << GLIMTRACE_VERSION_NOTICE;
            return 0;
        } else if (arg == "--decoys") {
            decoys = true;
        } else if (arg == "--link" && i + 1 < argc) {
            // A text value is taken as it stands, even when it begins with dashes: "--link
            // --decoys" names a link "--decoys".
            link = argv[++i];
        } else if (arg == "--socket" && i + 1 < argc) {
            socketPath = argv[++i];
        } else if (arg == "--device" && i + 1 < argc) {
            devicePath = argv[++i];
        } else if (arg == "--received" && i + 1 < argc) {
            receivedPath = argv[++i];
        } else if (arg == "--fail" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) {
                // An empty item, as in "3,,5", has no digits and is refused too.
                if (!ParseInt(item.c_str(), v) || v > 47)
                    return Usage("--fail takes channel numbers 0 to 47: '" + item + "'");
                faults.failedChannels.insert(v);
            }
        } else if (arg == "--delay" && value(v)) {
            faults.replyDelay = std::chrono::milliseconds(v);
        } else if (arg == "--chunk" && value(v)) {
            faults.chunkSize = v;
        } else if (arg == "--gap" && value(v)) {
            faults.chunkGap = std::chrono::milliseconds(v);
        } else if (arg == "--truncate" && value(v)) {
            faults.truncateTo = v;
        } else if (arg == "--extra" && value(v)) {
            faults.extraBytes = v;
        } else if (arg == "--pace") {
            faults.paceAt2400 = true;
        } else if (arg == "--probe-answer" && i + 1 < argc) {
            faults.probeAnswer = argv[++i];
        } else if (arg == "--silent-probe") {
            // This and --probe-answer set the same field, so the later of the two on the command
            // line wins.
            faults.probeAnswer.clear();
        } else if (arg == "--probe-delay" && value(v)) {
            faults.probeDelay = std::chrono::milliseconds(v);
        } else if (arg == "--counter") {
            faults.countReplies = true;
        } else if (arg == "--flood" && value(v)) {
            faults.floodBefore = v;
        } else if (arg == "--hang-up-after" && value(v)) {
            faults.hangUpAfter = v;
        } else if (arg == "--come-back" && value(v)) {
            faults.comeBackAfter = std::chrono::milliseconds(v);
        } else if (arg == "--stall-after" && value(v)) {
            faults.stallAfter = v;
        } else if (arg == "--flicker" && i + 1 < argc) {
            const std::string item = argv[++i];
            const auto colon = item.find(':');
            int channel = 0, oneIn = 0;
            // For "5:10" the channel is 5 and K is 10. K must be at least 1, as it is the number
            // of replies among which one fails.
            if (colon == std::string::npos || !ParseInt(item.substr(0, colon).c_str(), channel) ||
                channel > 47 || !ParseInt(item.substr(colon + 1).c_str(), oneIn) || oneIn < 1)
                return Usage("--flicker takes CHANNEL:K, a channel 0 to 47 and K from 1: '" + item +
                             "'");
            // Giving the same channel again replaces its K.
            faults.flicker[channel] = oneIn;
        } else if (arg == "--seed" && value(v)) {
            faults.flickerSeed = static_cast<std::uint32_t>(v);
            seedGiven = true;
        } else {
            return Usage("unknown option or missing value: '" + arg + "'");
        }
    }

    // These checks wait until the whole command line is read, so the order of the options does not
    // matter. Together they leave at most one of device, socket and link, which the choice of how
    // to start the board below relies on.
    if (!socketPath.empty() && (decoys || !link.empty()))
        return Usage("--socket serves one board: it does not go with --decoys or --link");
    if (!devicePath.empty() && (decoys || !link.empty() || !socketPath.empty()))
        return Usage("--device serves one board: it does not go with --decoys, --link or --socket");
    struct stat existing {
    };
    // lstat does not follow a symbolic link, so a link at PATH is refused even when it leads to a
    // socket. When lstat fails, as for a path that does not exist, the check passes and
    // startSocket has the last word.
    if (!socketPath.empty() && lstat(socketPath.c_str(), &existing) == 0 &&
        !S_ISSOCK(existing.st_mode))
        return Usage("--socket: '" + socketPath +
                     "' exists and is not a socket; it is left as it is");

    // The remainder keeps the seed within 0 to 999999, a range --seed accepts, so the seed printed
    // at exit can be given back to replay the run.
    if (!faults.flicker.empty() && !seedGiven)
        faults.flickerSeed = static_cast<std::uint32_t>(
            std::chrono::system_clock::now().time_since_epoch().count() % 1000000);

    if (!link.empty() && !SimBoard::LinkPathUsable(link))
        return Usage("--link: '" + link +
                     "' exists and is not a link this simulator made; it is left as it is");

    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask from the thread that creates them. A stop signal that comes during
    // the start stays pending until sigwait takes it, so it does not kill the process halfway.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared outside the block so that the decoys live as long as main does; inside it they
    // would be destroyed before their paths are printed.
    std::unique_ptr<SimBoard> silent, wrong;
    if (decoys) {
        // The decoys get default settings: the options on the command line shape only the real
        // board.
        silent = std::make_unique<SimBoard>(SimFaults{}, SimPersonality::Silent);
        wrong = std::make_unique<SimBoard>(SimFaults{}, SimPersonality::WrongAnswer);
        if (!silent->start() || !wrong->start()) {
            std::cerr << "glimtrace-board-sim: cannot open a pseudo-terminal: "
                      << std::strerror(errno) << "\n";
            return 1;
        }
    }
    SimBoard board(faults);
    // The log is set up before the board starts serving, so that the first bytes to arrive are
    // recorded too.
    if (!receivedPath.empty() && !board.logReceivedTo(receivedPath)) {
        std::cerr << "glimtrace-board-sim: cannot write " << receivedPath << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    // One way of serving is chosen: an existing device, else a socket, else a new pseudo-terminal,
    // with `link` empty when no link was asked for.
    if (!devicePath.empty()) {
        if (!board.startDevice(devicePath)) {
            std::cerr << "glimtrace-board-sim: cannot serve the device " << devicePath << ": "
                      << std::strerror(errno) << "\n";
            return 1;
        }
    } else if (!socketPath.empty()) {
        if (!board.startSocket(socketPath)) {
            std::cerr << "glimtrace-board-sim: cannot serve on the socket " << socketPath << ": "
                      << std::strerror(errno) << "\n";
            return 1;
        }
    } else if (!board.start(link)) {
        std::cerr << "glimtrace-board-sim: cannot open a pseudo-terminal"
                  << (link.empty() ? "" : " or create the link " + link) << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    // The path is printed only after the start has succeeded, so a reader that has this line can
    // open the device.
    std::cout << board.path() << "\n";
    if (decoys)
        std::cout << "GLIMTRACE_PORTS=" << silent->path() << ":" << wrong->path() << ":"
                  << board.path() << "\n";
    // Into a pipe, standard output is buffered in full, and main now blocks; without the flush a
    // script waiting for the path would not see it until the simulator ends.
    std::cout.flush();

    int sig = 0;
    // sigwait takes a blocked signal without running a handler, so the shutdown below is ordinary
    // code, free of the limits on signal handlers.
    sigwait(&stopSignals, &sig);
    // The board stops before its counts are read, so the report comes at the end of the run.
    board.stop();
    // What the flicker did, for comparing with what a program recorded.
    for (const auto &[channel, oneIn] : faults.flicker)
        std::cerr << "glimtrace-board-sim: channel " << channel << " flickered in "
                  << board.flickered(channel) << " of " << board.repliesBuilt()
                  << " status replies (1 in " << oneIn << ", --seed " << faults.flickerSeed
                  << ")\n";
    return 0;
}
