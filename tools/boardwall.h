#pragma once

// The board wall: what monitor shows of the rack in a browser, made from a snapshot of every
// board's state. Pure functions of the snapshot; the web server only serves what they return.
#include "faultrecord.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One board as the wall sees it, copied out of monitor under its lock.
struct WallBoard {
    std::string id; // the identity: serial number, else USB port, else device path
    std::string path;
    std::string serial;
    int com = 0;
    bool present = false;
    RecordTime since{}; // found, or lost, at this time
    int found = 0;
    int lost = 0;
    FaultRecord record{0};
    bool hasResult = false;
    LedFlags lastFlags = AllLedsOn();
    std::optional<RecordTime> lastValid;
    // Why the board's latest request got no valid reply, in the CLI's words; "" after a valid one.
    std::string silentReason;
    std::uint64_t version = 0; // grows with every change of this board
};

struct WallSnapshot {
    std::vector<WallBoard> boards; // sorted by identity
    int intervalMs = 1000;         // each board's detection interval
    RecordTime taken{};
};

// Where the wall takes the rack's state from: every board, or only the one named by `only`.
using WallSource = std::function<WallSnapshot(const std::string *only)>;

enum class WallState { Good, Failing, Silent, Lost };
WallState StateOf(const WallBoard &b);

// "8 boards: 5 good, 1 failing, 1 not answering, 1 lost".
std::string WallSummary(const WallSnapshot &s);

// The tiles' drawings, each made again only when what it shows changed: a page of 32 boards
// asked for by many browsers draws each board once. Safe to share between threads.
class WallDiagrams
{
public:
    // The tile's drawing: the board's picture with held failures marked, less the caption's
    // counts (the tile says them in text), as an inline <svg> element.
    // `now` is when the drawing is asked for: a changed drawing is noted as changed then.
    std::string diagram(const WallBoard &b, RecordTime now);
    // The drawing if it changed after `since`, else "".
    std::string changedSince(const WallBoard &b, RecordTime now, RecordTime since);
    // What the drawing depends on, as a short text; the same text, the same drawing.
    static std::string key(const WallBoard &b);

private:
    struct Drawn {
        std::string key;
        std::string svg;
        RecordTime changed;
    };
    std::mutex m_mutex;
    std::map<std::string, Drawn> m_drawn; // by identity
};

// The page at "/": a tile for each board, with no script of its own inline (wall.js, served by
// monitor, refreshes it); without JavaScript it reloads itself. With `drawings` false, each
// tile's drawing is left out, only named by its key, unless it changed in the last two polls
// (what the script fetches every poll: it keeps the drawings it has, takes those that came, and
// asks for a changed one that did not). The snapshot's time is the time of the page.
std::string WallPage(const WallSnapshot &s, WallDiagrams &diagrams, bool drawings = true);
// "/boards.json": an array of objects of kind "board".
std::string WallJson(const WallSnapshot &s);
// "/boards/ID.svg": the picture --svg writes, for the board; nullopt for no such board.
std::optional<std::string> WallBoardSvg(const WallSnapshot &s, const std::string &id);
// "/diagrams/ID.svg": the tile's drawing as a document of its own.
std::optional<std::string> WallTileSvg(const WallSnapshot &s, WallDiagrams &diagrams,
                                       const std::string &id);

// An identity as one path segment: every byte but A-Z a-z 0-9 - . _ ~ written %XX.
std::string PathSegment(const std::string &id);

// The page's script and style sheet, embedded at build time.
extern const char *const kWallScript;
extern const char *const kWallStyle;
