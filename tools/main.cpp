// glimtrace-cli: the board link from a shell: list ports, find the board, run the error
// detection, send keys.
#include "cli.h"

#include <iostream>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

int main(int argc, char **argv)
{
#ifndef _WIN32
    // A standard descriptor the caller closed (`>&-`) is filled with one that takes no writes:
    // otherwise the next file opened (the fault log, the port, the signals' pipe) would take its
    // number and receive what is meant for the output, and a closed output would pass unnoticed.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            (void)!open("/dev/null", O_RDONLY); // the lowest free number: `fd`
    // Past a file size limit (ulimit -f) a write fails as on a full disk, and the run ends in
    // order with the reason, rather than being killed halfway through a row with the port held.
    signal(SIGXFSZ, SIG_IGN);
#endif
    return RunCli(argc, argv, std::cout, std::cerr);
}
