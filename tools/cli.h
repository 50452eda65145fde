#pragma once

#include "program.h"

#include <iosfwd>

// The whole program: arguments in, text out, exit status back.
int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err);
