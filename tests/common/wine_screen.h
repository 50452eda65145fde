#pragma once

// What the tests that drive a Windows program under Wine on a virtual X screen share: child
// processes, waiting for an event, a virtual screen of its own, pixels read from screenshots.
// Included by one test program each (doctest's main is theirs).
#include <doctest.h>

#include "waitfor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace winelab
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: a loaded machine, a cold Wine; every wait ends at its event long before.
constexpr auto kEventDeadline = 60s;

inline std::string Env(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        FAIL("the environment lacks " << name << " (run through ctest in the Windows build)");
    return value;
}

// A child process; killed at the end unless it was waited for.
class Child
{
public:
    Child(std::vector<std::string> argv, const std::vector<std::string> &env = {}, int keepFd = -1)
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (!std::getenv("GLIMTRACE_UI_LAB_VERBOSE"))
                dup2(null, 2);
            for (const std::string &e : env)
                putenv(strdup(e.c_str()));
            std::vector<char *> args;
            for (std::string &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            if (keepFd >= 0)
                fcntl(keepFd, F_SETFD, 0);
            execvp(args[0], args.data());
            _exit(127);
        }
        m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    }
    ~Child()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_pidfd >= 0)
            close(m_pidfd);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The exit status once the process ended within the deadline; -1 if it did not, -2 for a
    // signal.
    int finish(std::chrono::seconds deadline = kEventDeadline)
    {
        pollfd p{m_pidfd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(deadline / 1ms)) != 1)
            return -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_reaped = false;
};

inline std::string Output(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A virtual X screen of its own, the display number chosen by the server.
class VirtualScreen
{
public:
    explicit VirtualScreen(const std::string &size = "1280x1024x24")
    {
        int fds[2];
        REQUIRE(pipe(fds) == 0);
        m_server = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     size, "-nolisten", "tcp"},
            std::vector<std::string>{}, fds[1]);
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        REQUIRE(poll(&p, 1, static_cast<int>(kEventDeadline / 1ms)) == 1);
        char number[16] = {};
        REQUIRE(read(fds[0], number, sizeof number - 1) > 0);
        close(fds[0]);
        m_display = ":" + std::to_string(std::atoi(number));
    }
    const std::string &display() const { return m_display; }

private:
    std::unique_ptr<Child> m_server;
    std::string m_display;
};

struct Pixel {
    int r = 0, g = 0, b = 0;
    bool operator==(const Pixel &) const = default;
};

inline doctest::String toString(const Pixel &p)
{
    return ("(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) +
            ")")
        .c_str();
}

// An X window's place and size on the screen of `display`, as xdotool reads them.
struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

inline XGeometry WindowGeometry(const std::string &display, const std::string &window)
{
    std::istringstream lines(
        Output("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + window));
    XGeometry g;
    for (std::string line; std::getline(lines, line);) {
        std::sscanf(line.c_str(), "X=%d", &g.x);
        std::sscanf(line.c_str(), "Y=%d", &g.y);
        std::sscanf(line.c_str(), "WIDTH=%d", &g.width);
        std::sscanf(line.c_str(), "HEIGHT=%d", &g.height);
    }
    return g;
}

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Pixel at(int x, int y) const
    {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// The rectangle of the screen of `display` now, `width` x `height` from (x, y); also saved as PNG
// under `name` in the screenshot folder (GLIMTRACE_UI_SHOTS), if given.
inline Shot Screenshot(const std::string &display, int x, int y, int width, int height,
                       const std::string &name = {})
{
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    const std::string ppm = Output("DISPLAY=" + display + " import -window root -crop " + crop +
                                   " +repage -depth 8 ppm:- 2>/dev/null");
    Shot s;
    std::istringstream in(ppm);
    std::string magic;
    int max = 0;
    in >> magic >> s.width >> s.height >> max;
    in.get();
    s.rgb.resize(static_cast<std::size_t>(s.width) * s.height * 3);
    in.read(reinterpret_cast<char *>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
    if (!name.empty()) {
        if (const char *folder = std::getenv("GLIMTRACE_UI_SHOTS")) {
            const std::string file = std::string(folder) + "/" + name + ".png";
            FILE *out = popen(("convert ppm:- " + file).c_str(), "w");
            fwrite(ppm.data(), 1, ppm.size(), out);
            pclose(out);
        }
    }
    return s;
}

} // namespace winelab
