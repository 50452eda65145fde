// The Linux half of the Windows tests: puts simulated devices behind COM numbers (the Wine
// prefix maps COMn to a link GLIMTRACE_WINE_PORTS/portn, which each device makes while it is
// there), runs a Windows program under Wine, and checks what the devices saw and the program
// said. The Windows halves are test_board_win.exe and glimtrace-cli.exe itself.
#include <doctest.h>

#include "clicases.h"
#include "loadtimes.h"
#include "simboard.h"
#include "waitfor.h"
#include "wine_layout.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: a loaded machine, a cold Wine; every wait ends at its event long before.
constexpr auto kProgramDeadline = 90s;

std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        FAIL("the environment lacks " << name << " (run through ctest in the Windows build)");
    return value;
}

std::string PortLink(int n)
{
    return Env("GLIMTRACE_WINE_PORTS") + "/port" + std::to_string(n);
}

std::string ComPath(int n)
{
    return "\\\\.\\COM" + std::to_string(n);
}

struct Run {
    int status = -1; // -1: did not finish in time, -2: killed by a signal
    std::string out;
    std::string err;
};

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Windows programs end their lines with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string WithoutCr(const std::string &text)
{
    std::string out;
    for (const std::string &line : Lines(text))
        out += line + "\n";
    return out;
}

// A program in a child process, its output gathered until it exits. Processes it leaves behind
// (Wine's own) may hold the pipes open: the end is the child's exit, not the pipes' end.
class Program
{
public:
    Program(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &env = {})
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (const std::string &e : env)
                putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> argv{const_cast<char *>(program.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        fcntl(m_err, F_SETFL, O_NONBLOCK);
        m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    }
    ~Program()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_out, m_err, m_pidfd})
            if (fd >= 0)
                close(fd);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Under Wine the process is the Windows program itself: Wine hands SIGINT to it as the
    // console's Ctrl-C (CTRL_C_EVENT, to its console control handlers).
    bool signal(int number) const { return m_pid > 0 && kill(m_pid, number) == 0; }

    Run finish()
    {
        Run run;
        if (m_pid <= 0 || m_pidfd < 0)
            return run;
        const auto deadline = Clock::now() + kProgramDeadline;
        bool exited = false;
        while (!exited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms)
                return run;
            pollfd p[3] = {{m_pidfd, POLLIN, 0}, {m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            poll(p, 3, static_cast<int>(left.count()));
            drain(run);
            exited = p[0].revents & POLLIN;
        }
        drain(run);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        return run;
    }

private:
    void drain(Run &run)
    {
        char buffer[4096];
        for (auto [fd, text] : {std::pair{m_out, &run.out}, std::pair{m_err, &run.err}}) {
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
                text->append(buffer, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_out = -1, m_err = -1, m_pidfd = -1;
    bool m_reaped = false;
};

Run RunWine(const std::string &exe, const std::vector<std::string> &args)
{
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    return Program(Env("GLIMTRACE_WINE"), all).finish();
}

// doctest's summary says one case ran and passed: "test cases:  1 |  1 passed", however it
// spaces it. (Without <regex>, which costs this program seconds to compile.)
bool RanOneAndPassed(const std::string &out)
{
    std::string squeezed;
    for (char c : out) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space)
            squeezed += c;
        else if (!squeezed.empty() && squeezed.back() != ' ')
            squeezed += ' ';
    }
    return squeezed.find("test cases: 1 | 1 passed") != std::string::npos;
}

// One case of test_board_win.exe; it must have run, and passed.
void RunWindowsCase(const std::string &name)
{
    const Run run = RunWine(Env("GLIMTRACE_WIN_TESTS"), {"-tc=" + name});
    INFO("test_board_win.exe -tc=" << name << "\n" << run.out << run.err);
    CHECK(run.status == 0);
    CHECK(RanOneAndPassed(run.out));
}

// The devices behind the COM numbers for one case; all gone (links removed) at its end.
class Devices
{
public:
    Devices()
    {
        // Links left by a run that was killed would put old devices behind the numbers.
        for (int n = 1; n <= 32; ++n)
            if (SimBoard::LinkPathUsable(PortLink(n)))
                unlink(PortLink(n).c_str());
    }
    SimBoard &place(int com, SimFaults faults = {},
                    SimPersonality personality = SimPersonality::Board)
    {
        m_boards.push_back(std::make_unique<SimBoard>(std::move(faults), personality));
        REQUIRE(m_boards.back()->start(PortLink(com)));
        return *m_boards.back();
    }
    SimBoard &placeDecoys()
    {
        place(layout::kSilentDecoy, {}, SimPersonality::Silent);
        place(layout::kWrongDecoy, {}, SimPersonality::WrongAnswer);
        return *m_boards.front();
    }
    SimBoard &silent() { return *m_boards.at(0); }
    SimBoard &wrong() { return *m_boards.at(1); }

private:
    std::vector<std::unique_ptr<SimBoard>> m_boards;
};

termios Line(const std::string &device)
{
    termios tio{};
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    REQUIRE(fd >= 0);
    REQUIRE(tcgetattr(fd, &tio) == 0);
    close(fd);
    return tio;
}

} // namespace

TEST_CASE("channel: immediate reads, 70 queued / 58 read / 12 left, refusals, closed channel")
{
    Devices devices;
    SimFaults faults;
    faults.extraBytes = layout::kChannelExtraBytes;
    SimBoard &board = devices.place(layout::kChannelBoard, faults);
    RunWindowsCase("channel");
    // One request, from the 70-byte case; opening, reading and closing send nothing.
    CHECK(board.receivedLog() == "T");
}

TEST_CASE("channel: the line is at 2400 8-N-1 while open and as it was after closing")
{
    Devices devices;
    SimBoard &board = devices.place(layout::kPlainBoard);
    const termios before = Line(board.devicePath());
    REQUIRE(cfgetospeed(&before) != B2400);

    Program program(Env("GLIMTRACE_WINE"), {Env("GLIMTRACE_WIN_TESTS"), "-tc=line settings"});
    REQUIRE(WaitFor([&] { return board.receivedLog() == std::string(1, layout::kLineLookKey); }));
    const termios open = Line(board.devicePath());
    CHECK(cfgetospeed(&open) == B2400);
    CHECK(cfgetispeed(&open) == B2400);
    CHECK((open.c_cflag & CSIZE) == CS8);
    CHECK((open.c_cflag & PARENB) == 0);
    CHECK((open.c_cflag & CSTOPB) == 0);
    CHECK((open.c_cflag & CRTSCTS) == 0);
    CHECK((open.c_iflag & (IXON | IXOFF)) == 0);
    board.inject(std::string(1, layout::kLineLookedAt));
    const Run run = program.finish();
    INFO(run.out << run.err);
    CHECK(run.status == 0);

    const termios after = Line(board.devicePath());
    CHECK(cfgetospeed(&after) == cfgetospeed(&before));
    CHECK((after.c_cflag & (CSIZE | PARENB | CSTOPB)) ==
          (before.c_cflag & (CSIZE | PARENB | CSTOPB)));
}

TEST_CASE("search: the board behind a silent and a wrong-answer decoy")
{
    Devices devices;
    devices.placeDecoys();
    SimBoard &board = devices.place(layout::kBoardBehindDecoys);
    RunWindowsCase("search");
    // Each decoy was asked once whether it is the board; a silent one may see it late.
    CHECK(WaitFor([&] { return devices.silent().receivedLog() == "?"; }));
    CHECK(devices.wrong().receivedLog() == "?");
    CHECK(board.receivedLog() == "?");
}

TEST_CASE("exchange: valid, short, only START, late, chunked; a late reply drained")
{
    Devices devices;
    SimBoard &valid = devices.place(layout::kValidBoard);
    SimFaults shortReply;
    shortReply.truncateTo = layout::kShortReplyBytes;
    SimBoard &shortBoard = devices.place(layout::kShortBoard, shortReply);
    SimFaults startOnly;
    startOnly.truncateTo = 5;
    SimBoard &startBoard = devices.place(layout::kStartOnlyBoard, startOnly);
    SimFaults late;
    late.replyDelay = layout::kLateDelay;
    SimBoard &lateBoard = devices.place(layout::kLateBoard, late);
    SimBoard &drainBoard = devices.place(layout::kDrainBoard, late);
    SimFaults chunked;
    chunked.chunkSize = layout::kChunkSize;
    chunked.chunkGap = layout::kChunkGap;
    SimBoard &chunkedBoard = devices.place(layout::kChunkedBoard, chunked);

    RunWindowsCase("exchange");
    for (SimBoard *b : {&valid, &shortBoard, &startBoard, &chunkedBoard, &lateBoard})
        CHECK(b->receivedLog() == "T");
    CHECK(drainBoard.receivedLog() == "TT");
}

TEST_CASE("hang-up in the middle of an exchange")
{
    Devices devices;
    SimFaults faults;
    faults.hangUpAfter = layout::kRepliesBeforeHangUp;
    SimBoard &board = devices.place(layout::kHangUpBoard, faults);
    RunWindowsCase("hang-up");
    CHECK(board.hangUps() == 1);
    CHECK(board.receivedLog() == "?" + std::string(layout::kRepliesBeforeHangUp, 'T'));
}

TEST_CASE("the four keys reach the board in order")
{
    Devices devices;
    SimBoard &board = devices.place(layout::kPlainBoard);
    RunWindowsCase("keys");
    CHECK(WaitFor([&] { return board.receivedLog() == "?adsq"; }));
}

namespace
{

// The devices of one row of the command-line table: the decoys on COM1 and COM2 and nothing on
// COM3 before the board on COM4, or the board alone on COM1; for Linux the same devices listed
// in GLIMTRACE_PORTS.
struct CliSetup {
    Devices devices;
    SimBoard *board = nullptr;
    std::string linuxPorts;
    int boardNumber = 0;

    explicit CliSetup(const CliCase &row)
    {
        std::vector<std::string> ports;
        if (row.decoys) {
            devices.placeDecoys();
            ports = {PortLink(layout::kSilentDecoy), PortLink(layout::kWrongDecoy),
                     PortLink(layout::kEmptyNumber)};
        }
        SimFaults faults;
        faults.failedChannels = row.failed;
        faults.truncateTo = row.truncateTo;
        faults.hangUpAfter = row.hangUpAfter;
        if (row.board) {
            boardNumber = row.decoys ? layout::kBoardBehindDecoys : 1;
            board = &devices.place(boardNumber, faults);
            ports.push_back(PortLink(boardNumber));
        }
        for (std::size_t i = 0; i < ports.size(); ++i)
            linuxPorts += (i ? ":" : "") + ports[i];
    }
};

// A row's own empty folder, with the folders it asks for; removed with what the run wrote.
struct Folder {
    std::string path;
    explicit Folder(const CliCase &row)
    {
        char name[] = "/tmp/glimtrace-wine-XXXXXX";
        REQUIRE(mkdtemp(name) != nullptr);
        path = name;
        for (const std::string &f : row.folders)
            REQUIRE(std::filesystem::create_directory(path + "/" + f));
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string windowsPath() const
    {
        std::string windows = "Z:" + path;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        return windows;
    }
    bool holds(const std::string &file) const
    {
        std::error_code ec;
        return std::filesystem::file_size(path + "/" + file, ec) > 0 && !ec;
    }
};

std::vector<std::string> WithWine(std::vector<std::string> args)
{
    args.insert(args.begin(), Env("GLIMTRACE_WIN_CLI"));
    return args;
}

// Runs a row's program to its end; interrupted (SIGINT) once the board has seen what the row says.
Run Play(Program &program, const CliCase &row, SimBoard *board)
{
    if (!row.interruptAt.empty()) {
        REQUIRE(board != nullptr);
        CHECK(WaitFor([&] { return board->receivedLog().rfind(row.interruptAt, 0) == 0; }));
        CHECK(program.signal(SIGINT));
    }
    return program.finish();
}

} // namespace

TEST_CASE("glimtrace-cli.exe: the exit statuses, output and error lines of the Linux build")
{
    for (const CliCase &row : CliCases()) {
        std::string command;
        for (const std::string &a : row.args)
            command += " " + a;
        CAPTURE(row.name);
        CAPTURE(command);

        Run win, linux, winAgain, linuxAgain;
        std::string boardSaw, flags;
        // The row's folder, as each system spells it: Wine's drive Z: is the root.
        Folder winFolder(row), linuxFolder(row);
        for (int attempt = 0; attempt < 2; ++attempt) {
            CliSetup setup(row);
            Program program(Env("GLIMTRACE_WINE"),
                            WithWine(WithLoadAllowance(WithPaths(
                                row.args, ComPath(setup.boardNumber), ComPath(layout::kEmptyNumber),
                                winFolder.windowsPath(), '\\'))));
            win = Play(program, row, setup.board);
            // Every status of the program's own says why on its output or its error; 1 and not
            // a byte is Wine failing to start it (its own messages are off, WINEDEBUG=-all),
            // seen once on a loaded machine. Played again once: a program that did this itself
            // would do it again.
            if (attempt == 0 && win.status == 1 && win.out.empty() && win.err.empty()) {
                MESSAGE("Wine ended the program with 1 and no output: played again");
                continue;
            }
            if (setup.board) {
                if (!row.boardSees.empty())
                    CHECK(WaitFor([&] {
                        return BoardSawWhatTheRowSays(setup.board->receivedLog(), row.boardSees);
                    }));
                flags = setup.board->flagString();
            }
            if (!row.interruptAt.empty()) // the port was put back: the next run takes it
                winAgain = RunWine(Env("GLIMTRACE_WIN_CLI"),
                                   {"detect", "--port", ComPath(setup.boardNumber)});
            break;
        }
        {
            // The Linux build on fresh devices of the same kind, for comparison.
            CliSetup setup(row);
            Program program(GLIMTRACE_LINUX_CLI,
                            WithLoadAllowance(WithPaths(row.args, PortLink(setup.boardNumber),
                                                        Env("GLIMTRACE_WINE_PORTS") + "/nothing",
                                                        linuxFolder.path)),
                            {"GLIMTRACE_PORTS=" + setup.linuxPorts});
            linux = Play(program, row, setup.board);
            if (!row.interruptAt.empty())
                linuxAgain =
                    Program(GLIMTRACE_LINUX_CLI, {"detect", "--port", PortLink(setup.boardNumber)},
                            {"GLIMTRACE_PORTS=" + setup.linuxPorts})
                        .finish();
        }
        INFO("Windows:\n" << win.out << win.err << "Linux:\n" << linux.out << linux.err);
        CHECK(win.status == row.expected);
        CHECK(linux.status == row.expected);
        for (const std::string &f : row.written) {
            CAPTURE(f);
            CHECK(linuxFolder.holds(f));
            CHECK(winFolder.holds(f));
        }
        if (!row.errorLine.empty()) {
            REQUIRE(!win.err.empty());
            REQUIRE(!linux.err.empty());
            CHECK(Lines(win.err).front().rfind(
                      WithPaths(row.errorLine, winFolder.windowsPath(), '\\'), 0) == 0);
            CHECK(Lines(linux.err).front().rfind(WithPaths(row.errorLine, linuxFolder.path), 0) ==
                  0);
        }
        if (!row.interruptAt.empty()) {
            // Interrupted: no error, the detections so far and the summary, as on Linux.
            CHECK(win.err.empty());
            CHECK(linux.err.empty());
            CHECK(win.out.find("\nsummary: ") != std::string::npos);
            CHECK(linux.out.find("\nsummary: ") != std::string::npos);
            const int again = row.failed.empty() ? 0 : 1;
            CHECK(winAgain.status == again);
            CHECK(linuxAgain.status == again);
            continue;
        }
        const std::vector<std::string> winErr = Lines(win.err);
        const bool quiet = std::find(row.args.begin(), row.args.end(), "--quiet") != row.args.end();
        if (row.expected <= 1 && quiet) {
            CHECK(win.out.empty());
            CHECK(win.err.empty());
            CHECK(linux.out.empty());
        } else if (row.expected <= 1) {
            CHECK(win.err.empty());
            std::vector<std::string> winOut = Lines(win.out), linuxOut = Lines(linux.out);
            REQUIRE(!winOut.empty());
            REQUIRE(!linuxOut.empty());
            // The port line names each system's own device; the rest is the same text.
            const int n = row.decoys ? layout::kBoardBehindDecoys : 1;
            if (row.args.front() == "key") {
                CHECK(winOut.front() == "key " + row.args.back() + " sent to COM" +
                                            std::to_string(n) + " " + ComPath(n));
            } else {
                CHECK(winOut.front() == "COM" + std::to_string(n) + " " + ComPath(n));
                CHECK(winOut.back() == "flags: " + flags);
            }
            winOut.erase(winOut.begin());
            linuxOut.erase(linuxOut.begin());
            CHECK(winOut == linuxOut);
        } else {
            // Every failure is one line that names the program.
            REQUIRE(winErr.size() == 1);
            CHECK(winErr.front().rfind("glimtrace-cli: ", 0) == 0);
            CHECK(Lines(linux.err).size() == 1);
            CHECK(win.out.find("flags:") == std::string::npos);
            if (row.expected == 64) {
                CHECK(win.out.empty());
                CHECK(winErr.front() == Lines(linux.err).front());
            }
        }
    }
}

TEST_CASE("glimtrace-cli.exe: ports, find, --help and --version")
{
    Devices devices;
    devices.placeDecoys();
    SimBoard &board = devices.place(layout::kBoardBehindDecoys);

    Run run = RunWine(Env("GLIMTRACE_WIN_CLI"), {"find"});
    CHECK(run.status == 0);
    CHECK(Lines(run.out) == std::vector<std::string>{"COM4 " + ComPath(4)});

    // Wine lists every mapped number in the registry's map of serial ports.
    run = RunWine(Env("GLIMTRACE_WIN_CLI"), {"ports"});
    CHECK(run.status == 0);
    const std::vector<std::string> lines = Lines(run.out);
    REQUIRE(lines.size() >= 4);
    for (int n = 1; n <= 4; ++n)
        CHECK(lines[static_cast<std::size_t>(n - 1)].rfind(
                  "COM" + std::to_string(n) + " " + ComPath(n), 0) == 0);
    CHECK(board.receivedLog() == "?"); // listing opens nothing

    for (const char *help : {"--help", "-h"}) {
        run = RunWine(Env("GLIMTRACE_WIN_CLI"), {help});
        CHECK(run.status == 0);
        CHECK(run.out.find("GLIMTRACE_PORTS has no meaning on Windows") != std::string::npos);
        CHECK(run.out.find("\\\\.\\COMn") != std::string::npos);
    }

    const Run win = RunWine(Env("GLIMTRACE_WIN_CLI"), {"--version"});
    const Run linux = Program(GLIMTRACE_LINUX_CLI, {"--version"}).finish();
    CHECK(win.status == 0);
    CHECK(WithoutCr(win.out) == linux.out);

    // The window program as the Linux one: --help and --version answered without a window, an
    // unknown option a usage error (64) in one line.
    run = RunWine(Env("GLIMTRACE_WIN_GUI"), {"--help"});
    CHECK(run.status == 0);
    CHECK(run.out.rfind("Usage: Glimtrace [OPTION]...\r\n", 0) == 0);
    CHECK(run.out.find("  64  usage error\r\n") != std::string::npos);
    run = RunWine(Env("GLIMTRACE_WIN_GUI"), {"--version"});
    CHECK(run.status == 0);
    REQUIRE(!run.out.empty());
    CHECK(Lines(run.out).front().rfind("Glimtrace ", 0) == 0);
    CHECK(WithoutCr(run.out).substr(WithoutCr(run.out).find('\n')) ==
          linux.out.substr(linux.out.find('\n')));
    for (const char *bogus : {"--bogus", "extra"}) {
        run = RunWine(Env("GLIMTRACE_WIN_GUI"), {bogus});
        CHECK(run.status == 64);
        CHECK(run.out.empty());
        CHECK(run.err == std::string("Glimtrace: unrecognized option '") + bogus +
                             "' (try 'Glimtrace --help')\r\n");
    }
}

TEST_CASE(
    "glimtrace-cli.exe: watch and monitor find a board plugged in, and end in order on Ctrl-C")
{
    // A silent device on COM32, the last number searched: once it has been asked, the first
    // search is over, and the board plugged in on COM4 then can only be found by its arrival.
    // Linux watches the same devices through GLIMTRACE_PORTS.
    constexpr int kLast = 32;
    constexpr int kBoard = layout::kBoardBehindDecoys;
    for (const std::string command : {"watch", "monitor"}) {
        for (const bool windows : {true, false}) {
            CAPTURE(command);
            CAPTURE(windows);
            Devices devices;
            SimBoard &silent = devices.place(kLast, {}, SimPersonality::Silent);
            std::unique_ptr<Program> program;
            if (windows)
                program = std::make_unique<Program>(Env("GLIMTRACE_WINE"),
                                                    WithWine(WithLoadAllowance({command})));
            else
                program = std::make_unique<Program>(
                    GLIMTRACE_LINUX_CLI, WithLoadAllowance({command}),
                    std::vector<std::string>{"GLIMTRACE_PORTS=" + PortLink(kBoard) + ":" +
                                             PortLink(kLast)});
            REQUIRE(WaitFor([&] { return !silent.receivedLog().empty(); }));
            SimFaults faults;
            faults.failedChannels = {9};
            SimBoard &board = devices.place(kBoard, faults);
            if (windows) {
                const Run notice = RunWine(Env("GLIMTRACE_WIN_PORT_NOTICE"),
                                           {"arrive", "COM" + std::to_string(kBoard)});
                INFO(notice.out << notice.err);
                CHECK(notice.status == 0);
            }
            // Found and detected (monitor: at least once).
            CHECK(WaitFor([&] { return board.receivedLog().rfind("?T", 0) == 0; }));
            CHECK(program->signal(SIGINT));
            const Run run = program->finish();
            INFO(run.out << run.err);
            // Ending a watch or a monitor is what Ctrl-C is for: 0, after the summary.
            CHECK(run.status == 0);
            CHECK(run.err.empty());
            const std::vector<std::string> lines = Lines(run.out);
            REQUIRE(!lines.empty());
            const std::string path = windows ? ComPath(kBoard) : PortLink(kBoard);
            const std::string port = (windows ? "COM4 " : "COM1 ") + path;
            if (command == "watch") {
                CHECK(lines.front().rfind("board 1 on " + port + " at ", 0) == 0);
                CHECK(run.out.find("\nsummary: 1 valid detection; 1 channel failed") !=
                      std::string::npos);
                CHECK(board.receivedLog() == "?T");
            } else {
                // The board's path as typed, in every line that names it.
                CHECK(lines.front() == "board " + path + " found on " + port);
                CHECK(std::find(lines.begin(), lines.end(), "summary: 1 board") != lines.end());
                CHECK(run.out.find("\nboard " + path + " (" + path + ", present): ") !=
                      std::string::npos);
            }
            // Asked once in the first search (twice with the second chance), never again.
            CHECK((silent.receivedLog() == "?" || silent.receivedLog() == "??"));
        }
    }
}
