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
#endif

int main(int argc, char **argv)
{
#ifndef _WIN32
    TakeClosedStandardDescriptors();
    // Past a file size limit (ulimit -f) a write fails as on a full disk, and the run ends in
    // order with the reason, rather than being killed halfway through a row with the port held.
    signal(SIGXFSZ, SIG_IGN);
#endif
    return RunCli(argc, argv, std::cout, std::cerr);
}
