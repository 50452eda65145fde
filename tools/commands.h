#pragma once

#include "options.h"

#include <iosfwd>
#include <string>
#include <vector>

// Runs a parsed command line's command: ports, find, detect, key, watch or
// monitor. Returns the exit status.
int RunCommand(const Options &o, std::ostream &out, std::ostream &err);

// Parts that monitor shares with the commands.
struct UnwatchedPath;

// "1.5 s".
std::string SecondsInWords(int ms);
// Says on `err` at once what a watch for devices cannot see (a watch that cannot see a device
// appear would otherwise wait in silence): `problem`, why watching does not work at all ("" when
// it does); `unwatched`, devices whose appearing cannot be seen; `watchesNothing`, whether that is
// all of them. Returns 0 while something can be watched, else the exit status to end with.
int SayWhatCannotBeWatched(std::ostream &err, const std::string &problem,
                           const std::vector<UnwatchedPath> &unwatched, bool watchesNothing);
