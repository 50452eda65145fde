#pragma once

// What stands behind each COM number while a Windows test case runs: the Linux side
// (wine_lab.cpp) puts simulated devices there, the Windows side (test_board_win.cpp) expects
// them. Both include this file, so the two halves of a case cannot drift apart.
// A number that is not named here has nothing behind it.

#include <chrono>

namespace layout
{

using std::chrono::milliseconds;

// "channel ...": a board whose status reply carries 12 bytes more than the 58 asked for.
constexpr int kChannelBoard = 1;
constexpr int kChannelExtraBytes = 12;
constexpr int kNothing = 5;

// "search ...": the decoys before the board, and COM3 with nothing behind it.
constexpr int kSilentDecoy = 1;
constexpr int kWrongDecoy = 2;
constexpr int kEmptyNumber = 3;
constexpr int kBoardBehindDecoys = 4;

// "exchange ...": one board per way a reply can come.
constexpr int kValidBoard = 1;
constexpr int kShortBoard = 2;
constexpr int kShortReplyBytes = 40;
constexpr int kLateBoard = 3;
constexpr milliseconds kLateDelay{400};
constexpr milliseconds kLateWait{100};
constexpr int kChunkedBoard = 4;
constexpr int kChunkSize = 10;
constexpr milliseconds kChunkGap{15};
constexpr int kStartOnlyBoard = 6;
// As late as kLateBoard, for the drain of a late reply before the next request.
constexpr int kDrainBoard = 7;

// "hang-up ...": a board that answers this many requests, then hangs up halfway through a reply.
constexpr int kHangUpBoard = 1;
constexpr int kRepliesBeforeHangUp = 1;

// "keys ..." and "line settings ...": a plain board.
constexpr int kPlainBoard = 1;
// The line-settings case sends this key, then waits for this byte from the Linux side, which
// looks at the line in between.
constexpr char kLineLookKey = 'q';
constexpr char kLineLookedAt = '!';

} // namespace layout
