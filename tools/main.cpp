// glimtrace-cli: the board link from a shell: list ports, find the board, run the error
// detection, send keys.
#include "cli.h"

#include <iostream>

int main(int argc, char **argv)
{
    return RunCli(argc, argv, std::cout, std::cerr);
}
