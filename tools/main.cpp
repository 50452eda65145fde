// glimtrace-cli: the board link from a shell: list ports, find the board, run the error
// detection, send keys.
#include "cli.h"

#ifndef _WIN32
#include "comport.h"
#endif

#include <iostream>

int main(int argc, char **argv)
{
#ifndef _WIN32
    TakeClosedStandardDescriptors();
#endif
    return RunCli(argc, argv, std::cout, std::cerr);
}
