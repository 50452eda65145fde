#pragma once

#include "options.h"

#include <iosfwd>

// Runs a parsed command line's command: ports, find, detect, key, watch or
// monitor. Returns the exit status.
int RunCommand(const Options &o, std::ostream &out, std::ostream &err);
