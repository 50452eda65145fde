// glimtrace-cli: the board link from a shell: list ports, find the board, run the error
// detection, send keys.
#include "cli.h"

#ifndef _WIN32
#include "comport.h"
#endif

#include <iostream>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#else
#include "widetext.h"

#include <streambuf>
#include <vector>
#endif

#ifndef _WIN32
int main(int argc, char **argv)
{
    TakeClosedStandardDescriptors();
    // Past a file size limit (ulimit -f) a write fails as on a full disk, and the run ends in
    // order with the reason, rather than being killed halfway through a row with the port held.
    signal(SIGXFSZ, SIG_IGN);
    return RunCli(argc, argv, std::cout, std::cerr);
}
#else
namespace
{

// The text a console shows: the program's UTF-8 written as UTF-16, so that a name shows as typed
// whatever the console's code page. Output to a file or a pipe stays UTF-8 bytes, as on Linux.
class ConsoleBuffer : public std::streambuf
{
public:
    explicit ConsoleBuffer(HANDLE console) : m_console(console) {}

protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char ch = static_cast<char>(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        m_pending.append(s, static_cast<std::size_t>(n));
        // A character cut at the end waits for its last bytes.
        std::size_t whole = m_pending.size();
        for (std::size_t back = 1; back <= 3 && back <= m_pending.size(); ++back) {
            const auto b = static_cast<unsigned char>(m_pending[m_pending.size() - back]);
            if ((b & 0xc0) == 0x80)
                continue;
            const std::size_t need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
            if (need > back)
                whole = m_pending.size() - back;
            break;
        }
        const std::wstring wide = WideFromUtf8(m_pending.substr(0, whole));
        m_pending.erase(0, whole);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD wrote = 0;
            if (!WriteConsoleW(m_console, wide.data() + done, DWORD(wide.size() - done), &wrote,
                               nullptr) ||
                wrote == 0)
                return 0;
            done += wrote;
        }
        return n;
    }

private:
    HANDLE m_console;
    std::string m_pending;
};

bool IsConsole(HANDLE h)
{
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

} // namespace

// The arguments as Windows has them, in UTF-16: main's would be in the ANSI code page, where
// "ログ.csv" is "??.csv" on most systems.
int wmain(int argc, wchar_t **wargv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(Utf8FromWide(wargv[i]));
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    ConsoleBuffer outConsole(out), errConsole(err);
    std::streambuf *const outBefore = std::cout.rdbuf(), *const errBefore = std::cerr.rdbuf();
    if (IsConsole(out))
        std::cout.rdbuf(&outConsole);
    if (IsConsole(err))
        std::cerr.rdbuf(&errConsole);
    const int status = RunCli(argc, argv.data(), std::cout, std::cerr);
    std::cout.rdbuf(outBefore);
    std::cerr.rdbuf(errBefore);
    return status;
}
#endif
