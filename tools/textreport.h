#pragma once

#include "boardlink.h"
#include "portlist.h"

#include <iosfwd>
#include <string>
#include <vector>

// glimtrace-cli's words for people: the text report and the one-line failures.

// Bytes as a terminal can show them safely: printable ASCII and well-formed UTF-8 (but for the C1
// controls) as they are, a backslash doubled (on Windows, where it parts every path, as it is),
// CR and LF as \r and \n, every other byte as \xHH.
std::string PrintableBytes(const std::string &bytes);

// "COM<n> <path>", then "vvvv:pppp" and the product name for USB devices where sysfs has them.
std::string FormatPortLine(int n, const PortInfo &port);

// The reply text, a table of the 16 positions with each colour good or FAILED, and the flags.
std::string FormatDetection(const std::string &replyText, const LedFlags &flags);

// Writes "glimtrace-cli: MESSAGE" to `err` and returns `status`.
int Fail(std::ostream &err, int status, const std::string &message);

// "COM<n> <path>" (just "COM<n>" without a path, just the path for a device the port list does
// not have: n is 0).
std::string PortLabel(int n, const std::string &path);
// "COM<n> (<path>)", for the middle of a sentence (just the path when n is 0).
std::string PortInWords(int n, const std::string &path);

std::string NoPortsMessage();

// ": permission denied; add your user to the group dialout and log in again": the problem and,
// where there is one, what to do about it, for the end of a one-line failure.
std::string ProblemInWords(const PortAttempt &attempt);

// "COM1 to COM<count>".
std::string RangeInWords(int count);

// Why a reply did not count: how much of it came, and whether it began as a reply does.
std::string InvalidReplyInWords(const ExchangeRecord &exchange);

struct UnwatchedPath;

// "1.5 s".
std::string SecondsInWords(int ms);
// What a port list that names no device leaves a search with a --timeout, and a watch.
std::string NothingToWatch();
// Says on `err` at once what a watch for devices cannot see (a watch that cannot see a device
// appear would otherwise wait in silence): `problem`, why watching does not work at all ("" when
// it does); `unwatched`, devices whose appearing cannot be seen; `watchesNothing`, whether that is
// all of them. Returns 0 while something can be watched, else the exit status to end with.
int SayWhatCannotBeWatched(std::ostream &err, const std::string &problem,
                           const std::vector<UnwatchedPath> &unwatched, bool watchesNothing);
