#pragma once

// The rule that tells whether a front-end shows what a row of the window table expects, written
// once for both drivers: each driver only reads what its window shows (WindowSeen) and this
// header judges it against the row's expectations (Judge). A driver reads the things the step
// expects and leaves the rest empty.
#include "drawboard.h"
#include "windowcases.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct SeenRgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const SeenRgb &) const = default;
};

inline std::string Describe(const SeenRgb &c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

// Where an LED is looked at, in client pixels: the centre of its circle, where the cross lines
// meet, and a point inside the circle that no cross line touches.
struct LedSpots {
    PixelPoint centre, inside;
};

inline LedSpots LedSpotsOf(int position, int colour)
{
    const PixelPoint corner = LedGroupPlace(position, kDiagramOriginX, kDiagramOriginY);
    const PixelPoint centre{corner.x +
                                (colour == 0   ? 10
                                 : colour == 1 ? 0
                                               : 20) +
                                10,
                            corner.y + (colour == 0 ? 0 : 17) + 10};
    return {centre, {centre.x, centre.y - 6}};
}

// The middle of the diagram's area, where a right click opens its menu.
inline PixelPoint DiagramMiddle()
{
    return {kDiagramLeft + kDiagramWidth / 2, kDiagramTop + kDiagramHeight / 2};
}

// Where the button face shows, away from every control: the bottom left corner.
inline PixelPoint FaceSpot(int clientHeight)
{
    return {8, clientHeight - 8};
}

// One control as a screen reader gets it. `role` is the front-end's own word for it.
struct SpokenSeen {
    std::string role, name, group;
};

// What a driver saw during a step.
struct WindowSeen {
    long long stepMs = 0;  // time since the step's acts ended
    int replies = 0;       // status replies the board has sent since it started
    int repliesAtStep = 0; // ...when the step began
    int repliesWhileActing = 0;
    std::optional<std::string> label;
    std::optional<std::string> labelTip; // its tooltip, lines joined by "\n"
    // Its description as a screen reader reads it, which must be its tooltip.
    std::optional<std::string> labelDescription;
    std::optional<SeenRgb> labelColour;
    std::optional<bool> detectionEnabled;
    std::optional<std::string> memo;
    std::optional<bool> memoReadOnly;
    std::optional<SeenRgb> memoInside; // inside Memo1, away from its text
    std::optional<SeenRgb> face;       // the button face (FaceSpot)
    std::optional<bool> helpShown;
    std::optional<std::string> helpText;
    std::optional<std::pair<int, int>> helpCaret; // caret position, selected characters
    std::optional<DiagramState> diagram;          // empty: neither the result nor waiting
    std::optional<std::string> received;
    std::optional<std::string> focus;
    std::optional<std::string> rate;
    std::optional<int> focusPlaceChanged; // pixels of `focus`'s place that the step changed
    std::optional<int> exitStatus;        // empty: still running
    std::optional<bool> portOpens;        // another program could open the board's port
    std::optional<std::map<std::string, SpokenSeen>> spoken;
    std::optional<std::string> diagramDescription;
    std::vector<std::string> announced; // what screen readers were told without the focus
    std::optional<bool> menuOpen;
    std::optional<std::string> dialog; // the caption of the dialog on top, "" for none
    std::optional<std::string> clipboard;
    std::map<std::pair<int, int>, std::pair<SeenRgb, SeenRgb>>
        leds; // (position, colour): centre, inside
};

// What the placeholders of a row's texts stand for in this run.
struct WindowContext {
    std::string flags;    // the board's 48 flags
    std::string helpText; // the help window's text, lines joined by "\n"
    int flickered = 0;    // replies in which the row's flickering channel failed
};

inline std::string ExpandPlaceholders(std::string text, const WindowContext &context)
{
    auto replace = [&](const std::string &what, const std::string &with) {
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
            text.replace(at, what.size(), with);
    };
    replace(kReplyMemo, "START" + context.flags + "\n0\n");
    replace(kHelpText, context.helpText);
    replace(kFlickered, std::to_string(context.flickered));
    return text;
}

// Measures the requests of one step over the polls: their rate, and a quiet spell.
class StepMeter
{
public:
    void note(const WindowSeen &seen)
    {
        if (seen.replies != m_lastReplies) {
            m_lastReplies = seen.replies;
            m_replyMs.push_back(seen.stepMs);
        }
    }
    // The ms between requests, once four have come.
    std::optional<long long> every() const
    {
        if (m_replyMs.size() < 4)
            return std::nullopt;
        return (m_replyMs[3] - m_replyMs[0]) / 3;
    }
    std::size_t timed() const { return m_replyMs.size(); }
    // Requests since a quiet spell began; it begins 300 ms into the step, since a request
    // already under way when the timer stopped may still end.
    std::optional<int> requestsInQuiet(const WindowSeen &seen)
    {
        if (m_quietFrom < 0 && seen.stepMs > 300) {
            m_quietFrom = seen.stepMs;
            m_quietCount = seen.replies;
        }
        if (m_quietFrom < 0 || seen.stepMs < m_quietFrom + 2000)
            return std::nullopt;
        return seen.replies - m_quietCount;
    }
    void begin(int replies) { *this = StepMeter{replies}; }

    StepMeter() = default;

private:
    explicit StepMeter(int replies) : m_lastReplies(replies) {}
    int m_lastReplies = 0;
    std::vector<long long> m_replyMs;
    long long m_quietFrom = -1;
    int m_quietCount = 0;
};

// The judgement of one poll: what is not (yet) as expected, and what can no longer come right.
struct WindowVerdict {
    std::vector<std::string> notYet, failed;
    bool settled() const { return notYet.empty() || !failed.empty(); }
    std::string text() const
    {
        std::string s;
        for (const auto *list : {&failed, &notYet})
            for (const std::string &line : *list)
                s += (s.empty() ? "" : "; ") + line;
        return s;
    }
};

inline std::string Quoted(const std::optional<std::string> &s)
{
    return s ? "\"" + *s + "\"" : "unread";
}

inline std::string WithoutCr(std::string s)
{
    std::erase(s, '\r');
    return s;
}

// Whether the bytes the board received are the expected ones. The search at start-up may have
// asked twice: on a loaded machine the board's answer to the first probe can come after the
// probe's wait, and the search then gives the board its second chance. That is the program's own
// behaviour on the machine's timing (the Qt driver gives the link the loaded machine's allowance;
// Glimtrace.exe has no such setting), so both are accepted.
inline bool ReceivedMatches(const std::optional<std::string> &seen, const std::string &expected)
{
    return seen && (*seen == expected || (expected.starts_with("?") && seen->starts_with("??") &&
                                          seen->substr(1) == expected));
}

// Judges what was seen against the step's expectations. `roleWord` gives the front-end's word
// for a role, as its driver reads it.
inline WindowVerdict Judge(const WindowExpect &e, const WindowSeen &seen,
                           const WindowContext &context, StepMeter &meter,
                           const std::function<std::string(AccessibleRole)> &roleWord)
{
    WindowVerdict v;
    auto check = [&](bool ok, const std::string &what) {
        if (!ok)
            v.notYet.push_back(what);
    };
    auto colourIs = [](const std::optional<SeenRgb> &c, SeenRgb want) { return c && *c == want; };
    auto colour = [](const std::optional<SeenRgb> &c) { return c ? Describe(*c) : "unread"; };
    const SeenRgb lime{0, 255, 0}, red{255, 0, 0}, black{0, 0, 0};
    meter.note(seen);

    if (e.label)
        check(seen.label == e.label, "label " + Quoted(seen.label));
    if (e.labelTipHas) {
        const std::string tip = seen.labelTip ? WithoutCr(*seen.labelTip) : std::string();
        check(seen.labelTip && ("\n" + tip + "\n").find("\n" + *e.labelTipHas) != std::string::npos,
              "label tooltip " + Quoted(seen.labelTip));
        const std::optional<std::string> description =
            seen.labelDescription ? std::optional(WithoutCr(*seen.labelDescription)) : std::nullopt;
        check(seen.labelTip && description == tip,
              "label description " + Quoted(description) + ", not its tooltip");
    }
    if (e.labelFound)
        check(colourIs(seen.labelColour, *e.labelFound ? lime : red),
              "label colour " + colour(seen.labelColour));
    if (e.detectionEnabled)
        check(seen.detectionEnabled == e.detectionEnabled,
              "detection enabled " + std::to_string(seen.detectionEnabled.value_or(-1)));
    if (e.memo)
        check(seen.memo == ExpandPlaceholders(*e.memo, context), "memo " + Quoted(seen.memo));
    if (e.memoEditable)
        check(seen.memoReadOnly && *seen.memoReadOnly == !*e.memoEditable,
              "memo read-only " + std::to_string(seen.memoReadOnly.value_or(-1)));
    if (e.memoOnFace)
        check(seen.memoInside && seen.face && (*seen.memoInside == *seen.face) == *e.memoOnFace,
              "memo " + colour(seen.memoInside) + " on a face of " + colour(seen.face));
    if (e.helpShown)
        check(seen.helpShown == e.helpShown,
              "help shown " + std::to_string(seen.helpShown.value_or(-1)));
    if (e.helpText)
        check(seen.helpText == ExpandPlaceholders(*e.helpText, context),
              "help text " + Quoted(seen.helpText ? seen.helpText->substr(0, 40) : seen.helpText));
    if (e.helpCaretAtStart)
        check(seen.helpCaret && (*seen.helpCaret == std::pair{0, 0}) == *e.helpCaretAtStart,
              seen.helpCaret ? "help caret at " + std::to_string(seen.helpCaret->first) +
                                   ", selection of " + std::to_string(seen.helpCaret->second)
                             : "help caret unread");
    if (e.diagram)
        check(seen.diagram == e.diagram,
              std::string("diagram ") + (!seen.diagram ? "neither waiting nor the result"
                                         : *seen.diagram == DiagramState::Result
                                             ? "shows the result"
                                             : "waits"));
    if (e.received)
        check(ReceivedMatches(seen.received, *e.received),
              "board received " + Quoted(seen.received));
    const int requests = seen.replies - seen.repliesAtStep;
    if (e.requestsAtLeast)
        check(requests >= *e.requestsAtLeast, std::to_string(requests) + " requests");
    if (e.requestsWhileActing && seen.repliesWhileActing < *e.requestsWhileActing)
        v.failed.push_back(std::to_string(seen.repliesWhileActing) + " requests while acting");
    if (e.everyMs) {
        // The first request after the act comes at the timer's own phase: measured from it.
        if (const auto each = meter.every()) {
            if (*each < *e.everyMs * 8 / 10 || *each > *e.everyMs * 18 / 10)
                v.failed.push_back("a request every " + std::to_string(*each) + " ms");
        } else {
            v.notYet.push_back(std::to_string(meter.timed()) + " requests timed");
        }
    }
    if (e.quiet) {
        if (const auto after = meter.requestsInQuiet(seen)) {
            if (*after != 0)
                v.failed.push_back(std::to_string(*after) + " requests after the timer stopped");
        } else {
            v.notYet.push_back("quiet for two seconds");
        }
    }
    if (e.focus)
        check(seen.focus == e.focus, "focus on " + Quoted(seen.focus));
    if (e.focusShown)
        check(seen.focusPlaceChanged && (*seen.focusPlaceChanged > 0) == *e.focusShown,
              "the focused control's place changed in " +
                  std::to_string(seen.focusPlaceChanged.value_or(-1)) + " pixels");
    if (e.rate)
        check(seen.rate == e.rate, "rate " + Quoted(seen.rate));
    if (e.exitStatus)
        check(seen.exitStatus == e.exitStatus,
              seen.exitStatus ? "exit status " + std::to_string(*seen.exitStatus)
                              : "still running");
    if (e.portReleased)
        check(seen.portOpens == e.portReleased,
              "port opens " + std::to_string(seen.portOpens.value_or(-1)));
    for (const AccessibleRow &row : e.accessible) {
        const SpokenSeen *s = nullptr;
        if (seen.spoken)
            if (const auto it = seen.spoken->find(row.component); it != seen.spoken->end())
                s = &it->second;
        check(s && s->role == roleWord(row.role) && s->name == row.name && s->group == row.group,
              row.component +
                  (s ? " read as " + s->role + " \"" + s->name + "\" in \"" + s->group + "\""
                     : " not read"));
    }
    if (e.diagramDescription)
        check(seen.diagramDescription == ExpandPlaceholders(*e.diagramDescription, context),
              "diagram described " + Quoted(seen.diagramDescription));
    if (e.diagramDescriptionHas)
        check(seen.diagramDescription &&
                  seen.diagramDescription->find(
                      ExpandPlaceholders(*e.diagramDescriptionHas, context)) != std::string::npos,
              "diagram described " + Quoted(seen.diagramDescription));
    if (e.heard) {
        bool heard = false;
        std::string all;
        for (const std::string &a : seen.announced) {
            heard |= a == *e.heard;
            all += (all.empty() ? "" : " / ") + a;
        }
        check(heard, "heard \"" + all + "\"");
    }
    if (e.menuOpen)
        check(seen.menuOpen == e.menuOpen,
              "menu open " + std::to_string(seen.menuOpen.value_or(-1)));
    if (e.dialog)
        check(seen.dialog == e.dialog, "dialog " + Quoted(seen.dialog));
    if (!e.clipboard.empty()) {
        const std::string text = WithoutCr(seen.clipboard.value_or(""));
        for (const ClipboardLine &line : e.clipboard) {
            const std::string want = ExpandPlaceholders(line.text, context) + "\n";
            int n = 0;
            if (line.first) {
                n = text.starts_with(want);
            } else {
                for (std::size_t at = 0; (at = text.find(want, at)) != std::string::npos; ++at)
                    ++n;
            }
            const int most = line.atMostFlickered ? context.flickered : 1 << 30;
            check(n >= 1 && n <= most, "clipboard has " + std::to_string(n) + " of \"" + line.text +
                                           "\": " + Quoted(seen.clipboard));
        }
    }
    for (const LedLook &led : e.leds) {
        const SeenRgb bright[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        const auto it = seen.leds.find({led.position, led.colour});
        if (it == seen.leds.end() || !seen.face) {
            v.notYet.push_back("LED not read");
            continue;
        }
        const auto [centre, inside] = it->second;
        const SeenRgb lit = bright[led.colour];
        bool ok = false;
        switch (led.shows) {
        case LedShows::Lit:
            ok = centre == lit && inside == lit;
            break;
        case LedShows::Failed: // crossed on the face
            ok = centre == black && inside == *seen.face;
            break;
        case LedShows::Held: // crossed on its own colour: it failed, and is good now
            ok = centre == black && inside == lit;
            break;
        }
        check(ok, "LED " + std::to_string(led.position) + "/" + std::to_string(led.colour) +
                      ": centre " + Describe(centre) + ", inside " + Describe(inside));
    }
    return v;
}
