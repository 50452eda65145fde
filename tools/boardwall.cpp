/*
 * Turns a snapshot of the boards into the wall page, a JSON array and SVG pictures. StateOf gives
 * each board one state, and the tiles, the summary and the JSON all take it from there. WallPage
 * makes one tile per board, and the tiles get their drawings from WallDiagrams, which keeps the
 * latest drawing of a board under a mutex and draws again only when the board's key changes.
 * WallTileSvg reads the same store, while WallBoardSvg draws its picture on each call.
 */
#include "boardwall.h"

#include "jsonout.h"
#include "jsonreport.h"
#include "recordreport.h"
#include "svgcanvas.h"
#include "textreport.h"
#include "utf8.h"

#include <algorithm>

namespace
{

// An identity as an HTML id: its bytes in hex, so that no two boards share one.
std::string TileId(const std::string &id)
{
    static const char hex[] = "0123456789abcdef";
    // The leading letter stands even when the identity is empty. Identity "A1" gives "b4131"; Tile
    // puts "h" or "a" in front of that to name the heading and the link.
    std::string out = "b";
    for (unsigned char c : id) {
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
    return out;
}

std::string Shown(RecordTime t)
{
    // The first 19 characters of an ISO time end with the seconds, and index 10 is the T between
    // date and time. IsoTime must return at least 11 characters for the write to that index to be
    // valid.
    std::string text = IsoTime(t).substr(0, 19);
    text[10] = ' ';
    return text;
}

const char *StateWord(WallState s)
{
    switch (s) {
    case WallState::Good:
        return "good";
    case WallState::Failing:
        return "failing";
    case WallState::Silent:
        return "not answering";
    case WallState::Lost:
        return "lost";
    }
    return "";
}

// Marks channels that failed earlier but are good in the latest result. A flag of 0 means failed,
// so a channel failing right now is not held, and without a result nothing is.
LedFlags HeldFailures(const WallBoard &b)
{
    LedFlags held{};
    for (int ch = 0; ch < kLedChannels; ++ch)
        held[ch] = b.hasResult && b.record.everFailed(ch) && b.lastFlags[ch] ? 1 : 0;
    return held;
}

std::string TileSvg(const WallBoard &b)
{
    const LedFlags held = HeldFailures(b);
    BoardRecordCounts counts;
    counts.detections = b.record.validDetections();
    for (int ch = 0; ch < kLedChannels; ++ch)
        counts.failures[ch] = b.record.channel(ch).failures;
    // A newline in the identity becomes the four visible characters \x0a, so that it cannot break
    // the text handed to the drawing.
    std::string shown;
    for (char c : b.id)
        shown += c == '\n' ? std::string("\\x0a") : std::string(1, c);
    return BoardSvg(b.hasResult, b.lastFlags, counts, "Kestrola board " + shown, &held);
}

std::string Tile(const WallBoard &b, WallDiagrams &diagrams, bool drawing, RecordTime now,
                 int pollMs)
{
    // The state is taken once, so the tile's class and its badge cannot disagree.
    const WallState state = StateOf(b);
    const std::string tid = TileId(b.id);
    // StateWord's "not answering" would make two class names, so the silent state gets a single
    // word here.
    std::string t = "<section class=\"tile " +
                    std::string(state == WallState::Silent ? "silent" : StateWord(state)) +
                    "\" id=\"" + tid + "\" aria-labelledby=\"h" + tid + "\" data-v=\"" +
                    std::to_string(b.version) + "\">\n";
    t += "<h2 id=\"h" + tid + "\">" + MarkupText(b.id) + "</h2>\n";
    std::string badge = StateWord(state);
    std::transform(badge.begin(), badge.end(), badge.begin(), ::toupper);
    t += "<p class=\"state\"><strong class=\"badge\">" + badge + "</strong> " +
         (b.present ? "found " : "lost ") + Shown(b.since) + "</p>\n";
    t += "<p class=\"port\">" + (b.com > 0 ? "COM" + std::to_string(b.com) + " " : std::string()) +
         "<code>" + MarkupText(b.path) + "</code></p>\n";
    // With drawing off, the diagram is filled in only if it changed within the last two polls, and
    // is otherwise left empty. At a poll of 1500 ms that window is 3 seconds before the snapshot.
    // The key and the picture's path are written in both cases.
    t += "<div class=\"diagram\" data-d=\"" + MarkupText(WallDiagrams::key(b)) +
         "\" data-src=\"/diagrams/" + MarkupText(PathSegment(b.id)) + ".svg\">" +
         (drawing ? diagrams.diagram(b, now)
                  : diagrams.changedSince(b, now, now - std::chrono::milliseconds(2 * pollMs))) +
         "</div>\n";
    t += "<p class=\"counts\">" + std::to_string(b.record.validDetections()) +
         (b.record.validDetections() == 1 ? " valid detection, " : " valid detections, ") +
         std::to_string(b.record.invalidReplies()) + " without a valid reply</p>\n";
    t += "<p class=\"last\">Last valid detection: " +
         (b.lastValid ? Shown(*b.lastValid) : std::string("none yet")) + "</p>\n";
    // A lost board may still carry a reason for its silence; only the loss is then told.
    if (!b.silentReason.empty() && b.present)
        t += "<p class=\"reason\">Not answering: " + MarkupText(b.silentReason) + "</p>\n";
    if (!b.present)
        t += "<p class=\"reason\">Lost: the board went away at " + Shown(b.since) + "</p>\n";
    std::string failed;
    for (int ch = 0; ch < kLedChannels; ++ch) {
        // Any channel that ever failed stays listed, even when its latest flag is good again.
        if (!b.record.everFailed(ch))
            continue;
        // From here to the end of the loop body this hides the time parameter of the same name.
        const bool now = b.hasResult && b.lastFlags[ch] == 0;
        failed += "<li" + std::string(now ? " class=\"now\"" : "") + ">Position " +
                  std::to_string(ChannelPosition(ch)) + " " + ChannelColourName(ch) + " (channel " +
                  std::to_string(ch) + "): " + MarkupText(ChannelRecordText(b.record, ch)) +
                  (now ? "; failed now" : "; good now (held)") + "</li>\n";
    }
    if (failed.empty())
        t += "<p class=\"failed\">No channel failed.</p>\n";
    else
        t += "<h3>Failed channels</h3>\n<ul class=\"failed\">\n" + failed + "</ul>\n";
    t += "<p><a id=\"a" + tid + "\" href=\"/boards/" + MarkupText(PathSegment(b.id)) +
         ".svg\">Picture of " + MarkupText(b.id) + "</a></p>\n";
    return t + "</section>\n";
}

} // namespace

// The order of the tests decides: a lost board is Lost whatever its last flags say, and silence
// outranks a failed channel. A present board that answers but has no result yet counts as Good.
WallState StateOf(const WallBoard &b)
{
    if (!b.present)
        return WallState::Lost;
    if (!b.silentReason.empty())
        return WallState::Silent;
    for (int ch = 0; ch < kLedChannels; ++ch)
        if (b.hasResult && b.lastFlags[ch] == 0)
            return WallState::Failing;
    return WallState::Good;
}

std::string WallSummary(const WallSnapshot &s)
{
    // Indexed by the enum's values, so this relies on good, failing, not answering and lost being
    // 0 to 3 in that order.
    int count[4] = {};
    for (const WallBoard &b : s.boards)
        ++count[static_cast<int>(StateOf(b))];
    std::string text =
        std::to_string(s.boards.size()) + (s.boards.size() == 1 ? " board: " : " boards: ") +
        std::to_string(count[0]) + " good, " + std::to_string(count[1]) + " failing, ";
    // Named only when there are some, unlike the other three states, which are told even at zero.
    if (count[2] > 0)
        text += std::to_string(count[2]) + " not answering, ";
    return text + std::to_string(count[3]) + " lost";
}

std::string WallDiagrams::key(const WallBoard &b)
{
    // The LEDs' states and failure counts: an LED's shade, its failure rate, is drawn as of the
    // latest change, not again with every detection that only moves the rate a little (every
    // browser showing the wall would fetch the drawing again); the text says the exact rate.
    std::string k = b.hasResult ? "r" : "w";
    for (int ch = 0; ch < kLedChannels; ++ch) {
        // The dot ends a count so that the next flag is not read as one of its digits. Flags 1, 0,
        // 1 with 12 failures on the middle channel give "r1012.1".
        k += b.lastFlags[ch] ? '1' : '0';
        if (const int f = b.record.channel(ch).failures; f > 0)
            k += std::to_string(f) + ".";
    }
    return k;
}

std::string WallDiagrams::changedSince(const WallBoard &b, RecordTime now, RecordTime since)
{
    // Called before the lock is taken, because diagram locks the same mutex itself. It also leaves
    // an entry for this board, which the lookup below reads.
    std::string svg = diagram(b, now);
    std::lock_guard lock(m_mutex);
    return m_drawn[b.id].changed > since ? svg : std::string();
}

std::string WallDiagrams::diagram(const WallBoard &b, RecordTime now)
{
    const std::string k = key(b);
    {
        // Held for the lookup only, not while drawing. Two threads may therefore draw the same
        // board at once, and the later one's entry stays.
        std::lock_guard lock(m_mutex);
        if (auto it = m_drawn.find(b.id); it != m_drawn.end() && it->second.key == k)
            return it->second.svg;
    }
    std::string svg = TileSvg(b);
    // Whatever precedes the svg element, such as an XML declaration, has no place inside an HTML
    // page. The tag then starts at 0, so position 4 is just behind its name, where attributes may
    // go.
    if (const std::size_t at = svg.find("<svg"); at != std::string::npos)
        svg.erase(0, at);
    // Named in the page's accessibility tree; the failed channels are listed in text beside it.
    svg.insert(4, " role=\"img\" aria-label=\"Diagram of the board\"");
    std::lock_guard lock(m_mutex);
    // A board's first drawing is no change: a page that has the tile has it already, and a page
    // that has not fetches it with the new tile.
    const bool first = m_drawn.find(b.id) == m_drawn.end();
    // A first drawing gets the default time, so changedSince does not count it as recent.
    m_drawn[b.id] = {k, svg, first ? RecordTime{} : now};
    return svg;
}

std::string WallPage(const WallSnapshot &s, WallDiagrams &diagrams, bool drawings)
{
    // The script polls every one and a half intervals, so that a change shows within two (the
    // poll's own time included) at two thirds of the requests of a poll every interval; a page
    // without script reloads itself.
    const int pollMs = std::clamp(s.intervalMs * 3 / 2, 250, 3000);
    // Rounded up to whole seconds, then kept within 2 to 30: an interval of 2100 ms gives 3, one
    // of 500 ms gives 2.
    const int reloadSeconds = std::clamp((s.intervalMs + 999) / 1000, 2, 30);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>Glimtrace board wall</title>\n"
                       "<link rel=\"stylesheet\" href=\"/wall.css\">\n"
                       "<link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">\n"
                       "<script src=\"/wall.js\" defer></script>\n"
                       "<noscript><meta http-equiv=\"refresh\" content=\"" +
                       std::to_string(reloadSeconds) + "\"></noscript>\n</head>\n<body>\n";
    page += "<header>\n<h1>Glimtrace board wall</h1>\n<p id=\"summary\" role=\"status\">" +
            WallSummary(s) + "</p>\n<p id=\"asof\">As of " + Shown(s.taken) +
            "<span id=\"stale\" hidden>: monitor does not answer</span></p>\n</header>\n";
    page += "<main id=\"wall\" data-poll=\"" + std::to_string(pollMs) + "\">\n";
    if (s.boards.empty())
        page += "<p id=\"none\">No board found yet.</p>\n";
    // The snapshot's own time serves as the present for every tile, so all are judged at one
    // moment.
    for (const WallBoard &b : s.boards)
        page += Tile(b, diagrams, drawings, s.taken, pollMs);
    return page + "</main>\n</body>\n</html>\n";
}

std::string WallJson(const WallSnapshot &s)
{
    std::string out = "[";
    for (const WallBoard &b : s.boards) {
        JsonObject j;
        j.text("kind", "board").text("board", b.id);
        TextOrNull(j, "path", b.path);
        TextOrNull(j, "serial", b.serial);
        ComOrNull(j, b.com).flag("up", b.present).text("state", StateWord(StateOf(b)));
        j.text("state_since", IsoTime(b.since)).number("found", b.found).number("lost", b.lost);
        AddRecordMembers(j, b.record);
        // Built as finished JSON and added raw: channels 2 and 5 give [2,5], none gives []. A size
        // above 1 means that a number is already in, so a comma is due.
        std::string now = "[";
        for (int ch = 0; ch < kLedChannels; ++ch)
            if (b.hasResult && b.lastFlags[ch] == 0)
                now += (now.size() > 1 ? "," : "") + std::to_string(ch);
        j.raw("failed_now", now + "]");
        if (b.lastValid)
            j.text("last_detection", IsoTime(*b.lastValid));
        else
            j.null("last_detection");
        TextOrNull(j, "reason", b.present ? b.silentReason : std::string());
        // The same test on size puts a comma before every board but the first. Without boards the
        // result is still a valid empty array.
        out += (out.size() > 1 ? ",\n" : "\n") + j.str();
    }
    return out + "\n]\n";
}

// The id is compared with the raw identity, so a percent-coded path segment must be decoded first.
// An unknown id gives no value.
std::optional<std::string> WallBoardSvg(const WallSnapshot &s, const std::string &id)
{
    for (const WallBoard &b : s.boards)
        if (b.id == id)
            return RecordSvg(b.record, b.hasResult, b.lastFlags);
    return std::nullopt;
}

std::optional<std::string> WallTileSvg(const WallSnapshot &s, WallDiagrams &diagrams,
                                       const std::string &id)
{
    // The stored drawing has lost anything before its svg tag, so the XML declaration is put in
    // front here for a picture that stands alone.
    for (const WallBoard &b : s.boards)
        if (b.id == id)
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + diagrams.diagram(b, s.taken);
    return std::nullopt;
}

std::string PathSegment(const std::string &id)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, not characters: "A/1" becomes "A%2F1" and stays a single path segment, and a
    // two-byte UTF-8 letter becomes two codes. Unsigned, because a negative char would index
    // outside the digits.
    for (unsigned char c : id) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}
