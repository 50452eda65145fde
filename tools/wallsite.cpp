/*
 * Turns a request path into a whole reply: fixed paths are compared first, then the two folders of
 * per-board drawings, and a path that matches neither becomes a 404. The boards' snapshot is asked
 * for only on paths that show boards, so the script, style sheet, icon and metrics take none.
 */
#include "wallsite.h"

namespace
{

// Three LEDs, red, green and blue, as on the board.
constexpr const char *kWallIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">"
    "<rect width=\"16\" height=\"16\" rx=\"3\" fill=\"#f0f0f0\"/>"
    "<circle cx=\"4\" cy=\"8\" r=\"2.5\" fill=\"#f00\"/><circle cx=\"8\" cy=\"8\" r=\"2.5\" "
    "fill=\"#0c0\"/><circle cx=\"12\" cy=\"8\" r=\"2.5\" fill=\"#00f\"/></svg>\n";

HttpReply NotFound()
{
    return {404, "text/plain; charset=utf-8", "Nothing here. The board wall is at /.\n"};
}

bool EndsWith(const std::string &text, const std::string &end)
{
    // The length is compared first because size() is unsigned: for a text shorter than the ending
    // the subtraction would wrap round.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

HttpReply WallSite(const std::string &path, const WallSource &snapshot, WallDiagrams &diagrams,
                   const std::function<std::string()> &metrics)
{
    if (path == "/metrics")
        return {200, "text/plain; version=0.0.4; charset=utf-8", metrics(), true};
    if (path == "/wall.js")
        return {200, "text/javascript; charset=utf-8", kWallScript};
    if (path == "/favicon.svg" || path == "/favicon.ico")
        return {200, "image/svg+xml; charset=utf-8", kWallIcon};
    if (path == "/wall.css")
        return {200, "text/css; charset=utf-8", kWallStyle};
    if (path == "/" || path == "/index.html")
        return {200, "text/html; charset=utf-8", WallPage(snapshot(nullptr), diagrams), true};
    if (path == "/tiles")
        return {200, "text/html; charset=utf-8", WallPage(snapshot(nullptr), diagrams, false)};
    if (path == "/boards.json")
        return {200, "application/json", WallJson(snapshot(nullptr))};
    for (const bool tile : {false, true}) {
        const std::string prefix = tile ? "/diagrams/" : "/boards/";
        // The 4 is the length of ".svg". An empty identity is passed over: "/boards/.svg" has 12
        // characters, no more than 8 + 4.
        if (path.size() <= prefix.size() + 4 || path.compare(0, prefix.size(), prefix) != 0 ||
            !EndsWith(path, ".svg"))
            continue;
        // "/boards//dev/ttyACM0.svg" has 24 characters, so 24 - 8 - 4 = 12 are kept:
        // "/dev/ttyACM0".
        const std::string id = path.substr(prefix.size(), path.size() - prefix.size() - 4);
        const WallSnapshot s = snapshot(&id);
        if (auto svg = tile ? WallTileSvg(s, diagrams, id) : WallBoardSvg(s, id))
            return {200, "image/svg+xml; charset=utf-8", std::move(*svg), true};
    }
    return NotFound();
}
