#pragma once

// The main window's table of cases, shared by the Qt window's test and by Glimtrace.exe's test
// under Wine, so that both front-ends answer the same questions. Each row starts the window
// afresh on the same bench (a silent port on COM1, a wrong-answer one on COM2 and, unless the row
// says otherwise, the simulated board on COM3) and plays its steps; after each step what it
// expects must follow. A driver waits for each expectation (with a generous deadline) rather
// than for a fixed time.
#include <optional>
#include <set>
#include <string>
#include <vector>

enum class WindowAct {
    Look,        // nothing: only what is expected
    Click,       // a mouse click on the component `target` (of the main window)
    Key,         // a key to whatever has the focus: "Tab", "shift+Tab", "Return", "space"
    Type,        // `text` typed to whatever has the focus
    Tick,        // one tick of Timer1
    BoardAnswer, // from now on the board answers the status request: `target` is "valid",
                 // "short" (40 of 58 bytes) or "none"
    PullBoard,   // the board unplugged (its port hangs up; on Windows, the system says so)
    CloseHelp,   // the help window's close box
    CloseWindow, // the main window's close box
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
// flags, "\n0\n"), and the help window's own text.
inline const std::string kReplyMemo = "<reply>";
inline const std::string kHelpText = "<help>";

struct WindowExpect {
    std::optional<std::string> label = {};       // the connection label's text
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
    std::optional<int> exitStatus = {};          // the program ended with this status
    std::optional<bool> portReleased = {};       // another program can open the board's port
    std::vector<AccessibleRow> accessible = {};  // what a screen reader reads of these controls
    std::optional<std::string> diagramDescription = {}; // the diagram as a screen reader reads it
    std::optional<std::string> heard = {}; // announced to a screen reader without focus
};

struct WindowStep {
    WindowAct act;
    std::string target = {};
    std::string text = {};
    int repeat = 1;  // the act done this many times...
    int pauseMs = 0; // ...this long apart
    WindowExpect then = {};
};

struct WindowCase {
    std::string name;
    bool board;           // whether the board is on COM3 at start
    std::set<int> failed; // channels the board reports failed
    std::vector<WindowStep> steps;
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
        {"detections go on behind the help window",
         true,
         {},
         {
             {A::Click, "RadioButton500", {}, 1, 0, {.requestsAtLeast = 1}},
             {A::Click, "btnhelpabout", {}, 1, 0, {.helpShown = true, .requestsAtLeast = 2}},
             {A::CloseHelp, {}, {}, 1, 0, {.helpShown = false}},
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
        {"Tab follows the tab order, Enter clicks",
         true,
         {},
         {
             {A::Look, {}, {}, 1, 0, {.focus = "findBoard"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "Memo1"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "RefreshLEDs"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "Exitapp"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "RadioButtonNone"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "bthRight"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "btnOk"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "btnLeft"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "btnEsc"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "btnhelpabout"}},
             {A::Key, "Tab", {}, 1, 0, {.focus = "findBoard"}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "btnhelpabout"}},
             {A::Key, "shift+Tab", {}, 1, 0, {.focus = "btnEsc"}},
             {A::Key, "Return", {}, 1, 0, {.received = "?q"}},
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
    };
}
