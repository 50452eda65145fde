#pragma once

// The main window's table of cases, shared by the Qt window's test and by Glimtrace.exe's test
// under Wine, so that both front-ends answer the same questions. Each row starts the window
// afresh on the same bench (a silent port on COM1, a wrong-answer one on COM2 and, unless the row
// says otherwise, the simulated board on COM3) and plays its steps; after each step what it
// expects must follow. A driver waits for each expectation (with a generous deadline) rather
// than for a fixed time.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

enum class WindowAct {
    Look,         // nothing: only what is expected
    Click,        // a mouse click on the component `target` (of the main window)
    Key,          // a key to whatever has the focus: "Tab", "shift+Tab", "Return",
                  // "KP_Enter" (the keypad's), "space", "Escape", "Up", "Down", "Left", "Right",
                  // "shift+F10", "Menu" (the menu key) or a letter
    RightClick,   // a right click on `target`: "diagram" (the middle of its area) or a component
    Type,         // `text` typed to whatever has the focus
    Tick,         // one tick of Timer1
    BoardAnswer,  // from now on the board answers the status request: `target` is "valid",
                  // "short" (40 of 58 bytes), "none" or "late" (whole, 3000 ms after it:
                  // later than any allowance a driver gives the wait)
    BoardChannel, // from now on the board reports channel `target` as `text`: "failed", "good"
    PullBoard,    // the board unplugged (its port hangs up; on Windows, the system says so)
    CloseHelp,    // the help window's close box
    CloseWindow,  // the main window's close box
};

enum class DiagramState { Waiting, Result };

// What a screen reader is told a control is.
enum class AccessibleRole { PushButton, Text, RadioButton, Grouping, Status, Label, Graphic };

struct AccessibleRow {
    std::string component; // in the main window; "helpabout.Memo1" for the help text
    AccessibleRole role;
    std::string name;
    std::string group = {}; // for a rate button: the name of the group it is spoken with
};

// Placeholders in expected texts: the memo text of the board's latest reply ("START", the 48
// flags, "\n0\n"), the help window's own text, and how many of the board's replies reported
// the row's flickering channel failed by its flicker.
inline const std::string kReplyMemo = "<reply>";
inline const std::string kHelpText = "<help>";
inline const std::string kFlickered = "<flickered>";

// A line the clipboard's text holds (its lines end in "\n" or "\r\n").
struct ClipboardLine {
    std::string text;
    bool first = false;           // as its first line
    bool atMostFlickered = false; // at least once, and no more often than kFlickered
};

// How an LED shows on the diagram.
enum class LedShows {
    Lit,    // its bright colour
    Failed, // crossed out on the button face
    Held,   // crossed out on its own colour: a held failure, good now
};

struct LedLook {
    int position;
    int colour; // 0 red, 1 green, 2 blue
    LedShows shows;
};

struct WindowExpect {
    std::optional<std::string> label = {}; // the connection label's text
    // A line of the label's tooltip, which screen readers are given as its description.
    std::optional<std::string> labelTipHas = {};
    std::optional<bool> labelFound = {};         // its colour: lime (true) or red
    std::optional<bool> detectionEnabled = {};   // "Perform error detection"
    std::optional<std::string> memo = {};        // Memo1's text, lines joined by "\n"
    std::optional<bool> memoEditable = {};       // whether typing can change Memo1
    std::optional<bool> memoOnFace = {};         // Memo1 drawn on the button face, not white
    std::optional<bool> helpShown = {};          // the help window is on the screen
    std::optional<std::string> helpText = {};    // the help memo's text
    std::optional<bool> helpCaretAtStart = {};   // caret at 0 and nothing selected
    std::optional<DiagramState> diagram = {};    // what the diagram shows
    std::optional<std::string> received = {};    // every byte the board received, in order
    std::optional<int> requestsAtLeast = {};     // status requests during this step, at least
    std::optional<int> requestsWhileActing = {}; // at least, from the first act to the last
    std::optional<int> everyMs = {};             // the rate: ms between status requests, measured
    std::optional<bool> quiet = {};              // no status request for two seconds
    std::optional<std::string> focus = {};       // the component with the keyboard focus
    std::optional<bool> focusShown = {};         // the focused control looks changed by the step
    std::optional<std::string> rate = {};        // the rate button that is selected
    std::optional<int> exitStatus = {};          // the program ended with this status
    std::optional<bool> portReleased = {};       // another program can open the board's port
    std::vector<AccessibleRow> accessible = {};  // what a screen reader reads of these controls
    std::optional<std::string> diagramDescription = {}; // the diagram as a screen reader reads it
    std::optional<std::string> heard = {}; // announced to a screen reader without focus
    std::optional<std::string> diagramDescriptionHas = {}; // ...a part of it
    std::optional<bool> menuOpen = {};                     // the diagram's menu is open
    std::optional<std::string> dialog = {};    // the caption of the dialog on top; "" for none
    std::vector<ClipboardLine> clipboard = {}; // lines the clipboard's text holds
    std::vector<LedLook> leds = {};            // how these LEDs show
};

struct WindowStep {
    WindowAct act;
    std::string target = {};
    std::string text = {};
    int repeat = 1;  // the act done this many times...
    int pauseMs = 0; // ...this long apart
    WindowExpect then = {};
};

// The seed of the flickering channel's random replies.
constexpr unsigned kFlickerSeed = 5;

struct WindowCase {
    std::string name;
    bool board;           // whether the board is on COM3 at start
    std::set<int> failed; // channels the board reports failed
    std::vector<WindowStep> steps;
    int flicker = -1; // a channel the board reports failed in one reply of three, chosen at
                      // random from a fixed seed (the same replies each run)
};

// What the rate buttons and both memos are named by, and the board's one failed channel.
inline const std::string kRateGroupName = "Automatic error detection rate:";

inline std::vector<WindowCase> WindowCases()
{
    using A = WindowAct;
    using R = AccessibleRole;
    const std::string found = "Board found on COM3", notFound = "Board not found";
    return {
        {"starts without a board, exits with 0",
         false,
         {},
         {
             {A::Look,
              {},
              {},
              1,
              0,
              {.label = notFound,
               .labelFound = false,
               .detectionEnabled = false,
               .memo = "No data received",
               .diagram = DiagramState::Waiting,
               .focus = "findBoard"}},
             {A::Click, "Exitapp", {}, 1, 0, {.exitStatus = 0}},
         }},
        {"a valid reply shows in the memo and the diagram",
         true,
         {5},
         {
             {A::Look,
              {},
              {},
              1,
              0,
              {.label = found,
               .labelFound = true,
               .detectionEnabled = true,
               .memo = "No data received",
               .diagram = DiagramState::Waiting,
               .received = "?",
               .diagramDescription = "Waiting for a result."}},
             {A::Click,
              "RefreshLEDs",
              {},
              1,
              0,
              {.memo = kReplyMemo,
               .diagram = DiagramState::Result,
               .received = "?T",
               .diagramDescription =
                   "Failed channels: position 5 red. Record: 1 detection; failed: "
                   "position 5 red 1 time."}},
         }},
        {"a reply short or missing keeps the memo, the diagram waits",
         true,
         {},
         {
             {A::Click,
              "RefreshLEDs",
              {},
              1,
              0,
              {.memo = kReplyMemo, .diagram = DiagramState::Result}},
             {A::BoardAnswer, "short"},
             {A::Click,
              "RefreshLEDs",
              {},
              1,
              0,
              {.memo = kReplyMemo, .diagram = DiagramState::Waiting, .received = "?TT"}},
             {A::BoardAnswer, "none"},
             {A::Click,
              "RefreshLEDs",
              {},
              1,
              0,
              {.label = found,
               .memo = kReplyMemo,
               .diagram = DiagramState::Waiting,
               .received = "?TTT"}},
         }},
        {"the board's record counts the valid detections",
         true,
         {5, 20},
         {
             {A::Click,
              "RefreshLEDs",
              {},
              3,
              0,
              {.diagram = DiagramState::Result,
               .received = "?TTT",
               .diagramDescription = "Failed channels: position 4 blue, position 5 red. Record: 3 "
                                     "detections; failed: position 5 red 3 times, position 4 "
                                     "blue 3 times."}},
             // A reply that does not count is no detection: the record stays as it was.
             {A::BoardAnswer, "short"},
             {A::Click,
              "RefreshLEDs",
              {},
              1,
              0,
              {.diagram = DiagramState::Waiting,
               .received = "?TTTT",
               .diagramDescription = "Waiting for a result. Record: 3 detections; failed: "
                                     "position 5 red 3 times, position 4 blue 3 times."}},
             {A::Click, "Exitapp", {}, 1, 0, {.exitStatus = 0}},
         }},
        {"no reply at all leaves \"No data received\"",
         true,
         {},
         {
             {A::BoardAnswer, "none"},
             {A::Click,
              "RefreshLEDs",
              {},
              1,
              0,
              {.memo = "No data received", .diagram = DiagramState::Waiting, .received = "?T"}},
         }},
        {"Memo1 is read-only on the button face",
         true,
         {},
         {
             {A::Look, {}, {}, 1, 0, {.memoEditable = false, .memoOnFace = true}},
             {A::Click, "RefreshLEDs", {}, 1, 0, {.memo = kReplyMemo}},
             {A::Click, "Memo1"},
             {A::Type,
              {},
              "typed",
              1,
              0,
              {.memo = kReplyMemo, .memoEditable = false, .memoOnFace = true}},
         }},
        {"the help text opens unselected and keeps what is typed",
         true,
         {},
         {
             {A::Click,
              "btnhelpabout",
              {},
              1,
              0,
              {.helpShown = true, .helpText = kHelpText, .helpCaretAtStart = true}},
             {A::Type, {}, "x", 1, 0, {.helpText = "x" + kHelpText}},
             {A::CloseHelp, {}, {}, 1, 0, {.helpShown = false}},
             {A::Click,
              "btnhelpabout",
              {},
              1,
              0,
              {.helpShown = true, .helpText = "x" + kHelpText, .helpCaretAtStart = true}},
             {A::CloseHelp, {}, {}, 1, 0, {.helpShown = false, .received = "?"}},
         }},
        {"detections go on behind the help window, which the main window waits on",
         true,
         {},
         {
             {A::Click, "RadioButton500", {}, 1, 0, {.requestsAtLeast = 1}},
             {A::Click,
              "btnhelpabout",
              {},
              1,
              0,
              {.helpShown = true, .requestsAtLeast = 2, .dialog = "Help + About"}},
             {A::CloseHelp, {}, {}, 1, 0, {.helpShown = false, .dialog = ""}},
         }},
        {"a tick runs the detection; the rates set the timer",
         true,
         {},
         {
             {A::Tick,
              {},
              {},
              1,
              0,
              {.memo = kReplyMemo, .diagram = DiagramState::Result, .received = "?T"}},
             {A::Click, "RadioButton1000", {}, 1, 0, {.everyMs = 1000}},
             {A::Click, "RadioButton500", {}, 1, 0, {.everyMs = 500}},
             {A::Click, "RadioButtonNone", {}, 1, 0, {.quiet = true}},
         }},
        {"a tick that cannot ask, and a late reply, are told on the label",
         true,
         {},
         {
             {A::BoardAnswer, "late"},
             {A::Tick, {}, {}, 1, 0, {.diagram = DiagramState::Waiting, .received = "?T"}},
             // At once: the reply can still be arriving, so this tick asks nothing, and says so.
             // The late reply then comes.
             {A::Tick,
              {},
              {},
              1,
              0,
              {.labelTipHas = "Not asked: the reply to the request before has not come yet.",
               .labelFound = true,
               .diagram = DiagramState::Waiting,
               .received = "?T",
               .requestsAtLeast = 1}},
             // Asked again; the lateness told is the board's, timed when its reply came.
             {A::Tick, {}, {}, 1, 0, {.labelTipHas = "The board answers 30", .received = "?TT"}},
         }},
        {"re-clicking the selected rate does not restart the timer",
         true,
         {},
         {
             {A::Click, "RadioButton500", {}, 1, 0, {.requestsAtLeast = 1}},
             // Each click comes before the next tick would: a restarted timer never ticks.
             {A::Click, "RadioButton500", {}, 10, 250, {.requestsWhileActing = 2}},
         }},
        {"the four keys reach the board",
         true,
         {},
         {
             {A::Click, "bthRight", {}, 1, 0, {.received = "?d"}},
             {A::Click, "btnLeft", {}, 1, 0, {.received = "?da"}},
             {A::Click, "btnOk", {}, 1, 0, {.received = "?das"}},
             {A::Click, "btnEsc", {}, 1, 0, {.received = "?dasq"}},
         }},
        {"Tab follows the tab order and shows where the focus is, Enter clicks",
         true,
         {},
         {
             {A::Look, {}, {}, 1, 0, {.focus = "findBoard"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "Memo1", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "RefreshLEDs", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "Exitapp", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "RadioButtonNone", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "bthRight", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "btnOk", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "btnLeft", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "btnEsc", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "btnhelpabout", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "findBoard", .focusShown = true}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "btnhelpabout", .focusShown = true}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "btnEsc", .focusShown = true}},
             {A::Key, "Return", {}, 1, 0, {.received = "?q"}},
         }},
        {"Tab enters the rate buttons on the selected one and leaves them at once",
         true,
         {},
         {
             {A::Click,
              "RadioButton500",
              {},
              1,
              0,
              {.focus = "RadioButton500", .rate = "RadioButton500"}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "Exitapp", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "RadioButton500", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "bthRight", .focusShown = true}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "RadioButton500", .focusShown = true}},
             {A::Key,
              "shift+Tab",
              {},
              1,
              0,
              {.focus = "Exitapp", .focusShown = true, .rate = "RadioButton500"}},
             {A::Click,
              "RadioButton1000",
              {},
              1,
              0,
              {.focus = "RadioButton1000", .rate = "RadioButton1000"}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "Exitapp", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "RadioButton1000", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "bthRight", .focusShown = true}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "RadioButton1000", .focusShown = true}},
             {A::Key,
              "shift+Tab",
              {},
              1,
              0,
              {.focus = "Exitapp", .focusShown = true, .rate = "RadioButton1000"}},
             {A::Click,
              "RadioButtonNone",
              {},
              1,
              0,
              {.focus = "RadioButtonNone", .rate = "RadioButtonNone"}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "Exitapp", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "RadioButtonNone", .focusShown = true}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "bthRight", .focusShown = true}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "RadioButtonNone", .focusShown = true}},
             {A::Key,
              "shift+Tab",
              {},
              1,
              0,
              {.focus = "Exitapp", .focusShown = true, .rate = "RadioButtonNone"}},
         }},
        {"Enter and the keypad's Enter click the focused button",
         true,
         {},
         {
             // Right after start the focused button is the default one: Enter clicks it.
             {A::Key, "Return", {}, 1, 0, {.label = found, .received = "??", .focus = "findBoard"}},
             {A::Key, "Tab", {}, 2, 0, {.focus = "RefreshLEDs"}},
             {A::Key, "Return", {}, 1, 0, {.received = "??T"}},
             {A::Key, "KP_Enter", {}, 1, 0, {.received = "??TT"}},
             {A::Key, "Tab", {}, 3, 0, {.focus = "bthRight"}},
             {A::Key, "KP_Enter", {}, 1, 0, {.received = "??TTd"}},
             {A::Key, "Tab", {}, 3, 0, {.focus = "btnEsc"}},
             {A::Key, "Return", {}, 1, 0, {.received = "??TTdq"}},
         }},
        {"the arrow keys move within the rates and select",
         true,
         {},
         {
             {A::Click, "RadioButton1000", {}, 1, 0, {.focus = "RadioButton1000"}},
             // 1000 ms above 500 ms, None right of 500 ms. The rate is measured in a step of its
             // own, whose reads are quick enough to time each request.
             {A::Key, "Down", {}, 1, 0, {.focus = "RadioButton500", .rate = "RadioButton500"}},
             {A::Look, {}, {}, 1, 0, {.everyMs = 500}},
             {A::Key, "Right", {}, 1, 0, {.focus = "RadioButtonNone", .rate = "RadioButtonNone"}},
             {A::Look, {}, {}, 1, 0, {.quiet = true}},
             {A::Key, "Left", {}, 1, 0, {.focus = "RadioButton500", .rate = "RadioButton500"}},
             {A::Look, {}, {}, 1, 0, {.everyMs = 500}},
             {A::Key, "Up", {}, 1, 0, {.focus = "RadioButton1000", .rate = "RadioButton1000"}},
             {A::Look, {}, {}, 1, 0, {.everyMs = 1000}},
         }},
        {"the board pulled out is heard",
         true,
         {},
         {
             {A::Look, {}, {}, 1, 0, {.label = found, .labelFound = true}},
             {A::PullBoard,
              {},
              {},
              1,
              0,
              {.label = notFound,
               .labelFound = false,
               .detectionEnabled = false,
               .heard = notFound}},
         }},
        {"closing while connected releases the port",
         true,
         {},
         {
             // (That the port is held while connected is the Linux suite's: Wine does not enforce
             // a Windows program's exclusive open.)
             {A::Look, {}, {}, 1, 0, {.label = found}},
             {A::CloseWindow, {}, {}, 1, 0, {.exitStatus = 0, .portReleased = true}},
         }},
        {"what a screen reader reads",
         true,
         {},
         {
             {A::Look,
              {},
              {},
              1,
              0,
              {.accessible = {{"findBoard", R::PushButton, "Find board on COM port"},
                              {"labelExists", R::Status, found},
                              {"Memo1", R::Text, "Incomming data:"},
                              {"RefreshLEDs", R::PushButton, "Perform error detection"},
                              {"Exitapp", R::PushButton, "Exit the application"},
                              // The keys' faces are arrows and abbreviations: their names.
                              {"bthRight", R::PushButton, "Right key"},
                              {"btnOk", R::PushButton, "OK key"},
                              {"btnLeft", R::PushButton, "Left key"},
                              {"btnEsc", R::PushButton, "Escape key"},
                              {"RadioGroup1", R::Grouping, kRateGroupName},
                              {"RadioButton1000", R::RadioButton, "1000 ms", kRateGroupName},
                              {"RadioButton500", R::RadioButton, "500 ms", kRateGroupName},
                              {"RadioButtonNone", R::RadioButton, "None", kRateGroupName},
                              {"btnhelpabout", R::PushButton, "Help + About"},
                              {"Label5", R::Label, "Incomming data:"}}}},
             {A::Click,
              "btnhelpabout",
              {},
              1,
              0,
              {.helpShown = true, .accessible = {{"helpabout.Memo1", R::Text, "Help + About"}}}},
             {A::CloseHelp, {}, {}, 1, 0, {.helpShown = false}},
         }},
        {"the diagram's menu opens from the keyboard and on the diagram only",
         false,
         {},
         {
             {A::Look, {}, {}, 1, 0, {.focus = "findBoard", .menuOpen = false}},
             // Shift+F10 and the menu key, from a control that has no menu of its own.
             {A::Key, "shift+F10", {}, 1, 0, {.menuOpen = true}},
             {A::Key, "Escape", {}, 1, 0, {.menuOpen = false}},
             {A::Key, "Menu", {}, 1, 0, {.menuOpen = true}},
             {A::Key, "Escape", {}, 1, 0, {.menuOpen = false}},
             {A::RightClick, "diagram", {}, 1, 0, {.menuOpen = true}},
             {A::Key, "Escape", {}, 1, 0, {.menuOpen = false}},
             // A right click beside the diagram opens nothing: the keys still go to the window.
             {A::RightClick, "Label5", {}, 1, 0, {.menuOpen = false}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "Memo1", .menuOpen = false}},
             {A::Click, "Exitapp", {}, 1, 0, {.exitStatus = 0}},
         }},
        {"a held failure shows until the record is reset",
         true,
         {5, 12}, // position 5 red, position 4 green
         {
             {A::Click, "RefreshLEDs", {}, 1, 0, {.diagram = DiagramState::Result}},
             {A::BoardChannel, "5", "good"},
             // Without holding, position 5 red is simply lit again; a live failure is crossed
             // out on the face.
             {A::Click,
              "RefreshLEDs",
              {},
              1,
              0,
              {.received = "?TT",
               .leds = {{5, 0, LedShows::Lit}, {4, 1, LedShows::Failed}, {5, 1, LedShows::Lit}}}},
             {A::Key, "shift+F10", {}, 1, 0, {.menuOpen = true}},
             {A::Key,
              "h",
              {},
              1,
              0,
              {.menuOpen = false, .leds = {{5, 0, LedShows::Held}, {4, 1, LedShows::Failed}}}},
             {A::Key, "shift+F10", {}, 1, 0, {.menuOpen = true}},
             {A::Key,
              "r",
              {},
              1,
              0,
              {.menuOpen = false, .leds = {{5, 0, LedShows::Lit}, {4, 1, LedShows::Failed}}}},
         }},
        {"the fault log is copied from the diagram's menu; saving asks where",
         true,
         {5},
         {
             {A::Click, "RefreshLEDs", {}, 1, 0, {.received = "?T"}},
             {A::BoardChannel, "5", "good"},
             {A::Click,
              "RefreshLEDs",
              {},
              9,
              300,
              {.received = "?TTTTTTTTTT",
               .diagramDescriptionHas = "Record: 10 detections; failed: position 5 red 1 time, "
                                        "position 4 blue " +
                                        kFlickered + " time"}},
             {A::Key, "shift+F10", {}, 1, 0, {.menuOpen = true}},
             // Position 5 red failed and good again; each "failed" row of position 4 blue one
             // of the replies where it flickered.
             {A::Key,
              "c",
              {},
              1,
              0,
              {.menuOpen = false,
               .clipboard = {{"time,board,channel,position,colour,state", true},
                             {",5,5,red,failed"},
                             {",5,5,red,good"},
                             {",20,4,blue,failed", false, true}}}},
             {A::Key, "shift+F10", {}, 1, 0, {.menuOpen = true}},
             {A::Key, "s", {}, 1, 0, {.dialog = "Save fault log"}},
             {A::Key, "Escape", {}, 1, 0, {.dialog = ""}},
             {A::Click, "Exitapp", {}, 1, 0, {.exitStatus = 0}},
         },
         20}, // position 4 blue flickers
    };
}
