#pragma once

#include "boardlink.h"
#include "closingsummary.h"
#include "portlist.h"

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// glimtrace-cli's words for people: the text report and the one-line failures. A new sentence
// the CLI prints goes here (its JSON twin in jsonreport.h).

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
// Why watching for devices does not work at all: the system's refusal in its own words.
std::string DevicesNotReportedWords(const std::string &why);
// What a port list that names no device leaves a search with a --timeout, and a watch.
std::string NothingToWatch();
// Says on `err` at once what a watch for devices cannot see (a watch that cannot see a device
// appear would otherwise wait in silence): `problem`, why watching does not work at all ("" when
// it does); `unwatched`, devices whose appearing cannot be seen; `watchesNothing`, whether that is
// all of them. Returns 0 while something can be watched, else the exit status to end with.
int SayWhatCannotBeWatched(std::ostream &err, const std::string &problem,
                           const std::vector<UnwatchedPath> &unwatched, bool watchesNothing);

struct Run;

// monitor's words: its lines on stdout (without --json) and on stderr.
// "all good", or "failed: channel 3 (position 2 red), ..."
std::string FailedChannelsText(const LedFlags &flags);
// "<board> <time> all good": one detection.
std::string RackDetectionLine(const std::string &board, const Run &r);
// "board <board> found on COM1 /dev/ttyACM0".
std::string BoardEventLine(const std::string &board, const char *event, int com,
                           const std::string &path);
// "1 detection", "3 detections".
std::string Counted(int n, const char *one, const char *many);

// The closing summary in words, after a blank line. For one run's board (`eachBoard` false:
// detect --repeat, watch): "summary: 120 valid detections, 2 not valid; 1 channel failed at least
// once", then a line for each channel that failed. For a rack (monitor): "summary: 2 boards",
// then for each board "board <board> (<path>, present): " and its record in the same words.
std::string SummaryText(const std::vector<SummaryBoard> &boards, bool eachBoard);
enum class RackOutput { Stdout, Log };
// "3 lines of output dropped: it was not read meanwhile" (`meanwhile`), or "... not written: it
// was not read" at the end; the fault log's rows likewise.
std::string OutputDroppedWords(std::size_t n, RackOutput output, bool meanwhile);
// The output stopped taking lines: they are dropped until it takes them again.
std::string OutputStalledWords(RackOutput output);
// Two boards present at once that report one identity, and how they are told apart.
std::string TwoBoardsWords(const PortInfo &info, const std::string &plain,
                           const std::string &firstPath, const std::string &path,
                           const std::string &id);
// A port that cannot be used, looked at again while the monitor runs.
std::string PortHeldWords(int com, const PortAttempt &attempt);
std::string CannotWriteOutputWords(bool readerGone);
std::string TimeoutWhileWatchingWords(int timeoutMs);

// A search that found nothing: "no board found on COM1 to COM3[ within 5 s] (<the most telling
// port>: <why>)", or that there are no ports; `timeoutMs` 0 for a search without --timeout.
std::string NoBoardFoundWords(int count, int timeoutMs, const PortAttempt *telling);
// --port names a COM number the port list has no device for.
std::string NoSuchPortWords(int probe, int count);
// The port --port names has no board (`opened`: it was opened) or cannot be opened.
std::string ChosenPortWords(bool opened, int shown, const std::string &path,
                            const PortAttempt &attempt);

// A command line that cannot be used: its reason and where to look.
std::string UsageWords(const std::string &reason);
// A run whose result never reached its reader (a full disk, a closed pipe).
std::string CannotWriteResultWords();
// ports: "2 further ports come after COM32 and are never searched".
std::string PortsBeyondWords(std::size_t beyond);

// detect and watch's words for one detection. `which` ends each failure's words: " (run 2 of
// 5)" (RunInWords), " (board 3)" (WatchBoardInWords), or "".
std::string RunInWords(int run, int repeat);
std::string WatchBoardInWords(int board);
// "the board on COM1 (/dev/ttyACM0) went away".
std::string BoardWentAwayWords(int com, const std::string &path, const std::string &which = "");
// "no valid reply from COM1 (/dev/ttyACM0) within 200 ms: ..." and why it did not count.
std::string NoValidReplyWords(int com, const std::string &path, int waitMs,
                              const std::string &which, const ExchangeRecord &exchange);
// detect --repeat's heading of each run: "run 2 of 5 at <time>".
std::string RunHeading(int run, int repeat, std::chrono::system_clock::time_point time);
// watch's heading of each board: "board 2 on COM1 /dev/ttyACM0 at <time> (<identity>)", with a
// blank line before every board but the first and the identity only where it is not the path.
std::string WatchBoardHeading(int board, int com, const std::string &path,
                              std::chrono::system_clock::time_point time,
                              const std::string &identity);
// watch's --timeout ran out after `boards` boards (of `count`, where it was given).
std::string WatchTimedOutWords(int timeoutMs, int boards, int count);
// The picture asked for is the fault log: before the run (`now` false), or made so meanwhile.
std::string PictureIsLogWords(const std::string &svgPath, const std::string &logPath, bool now);

// key's words: its line, and why the key did not reach the board.
std::string UnknownKeyWords(const std::string &name);
std::string KeySentLine(const std::string &name, int com, const std::string &path);
std::string KeyNotSentWords();
std::string KeyNotTakenWords(int com, const std::string &path);
