#pragma once

// The board link's words: why a port was passed over, and why a tick's reply did not count, as
// the window and the command-line tool both say them.
#include <chrono>
#include <string>
#include <vector>

enum class PortProblem;
struct PortAttempt;
struct ExchangeRecord;

// The problem in words ("permission denied").
const char *PortProblemText(PortProblem problem);
// The same for one attempt, with what explains it where the problem alone does not: a permission
// that joining a group would not give names the device's owner, group and mode.
std::string AttemptProblemText(const PortAttempt &attempt);
// What the user can do about it ("" when nothing helps that we know of).
std::string AttemptHint(const PortAttempt &attempt);
// "crw-rw----": a device's mode as ls shows it.
std::string ModeText(unsigned mode);
// "COM2 /dev/ttyACM0: permission denied".
std::string DescribeAttempt(const PortAttempt &attempt);
// One line for each port tried, with what to do where there is something: what a window shows
// when asked why no board was found. "No serial ports were found." when there were none.
std::string DescribeSearch(const std::vector<PortAttempt> &attempts);

// "answers 250 ms late, after its wait": why no reply counts from a board that answers only after
// the wait, whose late replies are dropped rather than taken for the next request's answer.
std::string LateReplyText(std::chrono::milliseconds lateBy);

// Why a detection that was not valid did not count, in the words the window's tooltip and the
// command-line tool share: not asked, late, not taken by the board, or what arrived.
std::string ExchangeText(const ExchangeRecord &exchange);
