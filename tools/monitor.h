#pragma once

#include "options.h"

#include <iosfwd>

// glimtrace-cli monitor: every board on the host at once, each polled on a thread of its own, so
// that a board that is slow, stalls or is pulled out delays no other. Returns the exit status.
int Monitor(const Options &o, std::ostream &out, std::ostream &err);
