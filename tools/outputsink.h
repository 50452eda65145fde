#pragma once

#include "outputqueue.h"

#include <iosfwd>

// The writer of one of monitor's outputs: the process's own stdout and stderr without ever
// blocking for long (where the system allows), any other stream (--quiet's, a test's) as it is.
OutputQueue::Sink SinkFor(std::ostream &stream);
