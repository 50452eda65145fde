#pragma once

// The two windows as data, shared by every front-end: each component's name, kind, place, size,
// text and tab order, the windows' captions, places and client sizes, and the help text. A
// front-end makes its own native controls from these and nothing else.
#include "diagramcanvas.h"

#include <array>
#include <string_view>

enum class ComponentKind { Label, Picture, PushButton, Memo, GroupFrame, RadioButton };

struct Component {
    std::string_view name;
    ComponentKind kind;
    int left, top, width, height;
    std::string_view text; // UTF-8
    int tabOrder;          // -1: takes no focus
};

struct WindowDescription {
    std::string_view name;
    std::string_view caption;
    int left, top;
    int clientWidth, clientHeight;
};

constexpr std::string_view kApplicationTitle = "Kestrola Demonstration, Error detection over USB";

constexpr WindowDescription kMainForm{
    "MainForm", "Kestrola Demonstration, LED Error Detection over USB", 252, 162, 623, 401};
constexpr WindowDescription kHelpAboutForm{"helpabout", "Help + About", 218, 445, 776, 474};

// The labels size themselves to their text; the sizes here are those of the texts given. The
// rate buttons lie over the frame but belong to the window, so they form one group.
constexpr std::array<Component, 23> kMainFormComponents{{
    {"Label1", ComponentKind::Label, 24, 16, 159, 13, "1) Connect board to the USB first.", -1},
    {"Label2", ComponentKind::Label, 24, 32, 162, 13, "2) Connect power supply to board.", -1},
    {"Label3", ComponentKind::Label, 24, 48, 93, 13, "3) Press this button:", -1},
    {"Label4", ComponentKind::Label, 24, 160, 164, 13, "4) If board found, press this button:", -1},
    {"Label5", ComponentKind::Label, 24, 352, 78, 13, "Incomming data:", -1},
    {"labelExists", ComponentKind::Label, 24, 104, 76, 13, "Board not found", -1},
    {"Image1", ComponentKind::Picture, 536, 8, 81, 57, "", -1},
    {"Label6", ComponentKind::Label, 536, 64, 69, 13, "Zelvorin team", -1},
    {"Label7", ComponentKind::Label, 536, 96, 75, 13, "Quenvary", -1},
    {"Label8", ComponentKind::Label, 542, 80, 57, 13, "LED Lab", -1},
    {"findBoard", ComponentKind::PushButton, 24, 64, 161, 33, "Find board on COM port", 0},
    {"Memo1", ComponentKind::Memo, 104, 352, 497, 33, "No data received", 1},
    {"RefreshLEDs", ComponentKind::PushButton, 24, 176, 161, 33, "Perform error detection", 2},
    {"Exitapp", ComponentKind::PushButton, 24, 312, 161, 33, "Exit the application", 3},
    {"RadioGroup1", ComponentKind::GroupFrame, 24, 216, 161, 57,
     "Automatic error detection rate:", 4},
    {"RadioButton1000", ComponentKind::RadioButton, 32, 232, 65, 17, "1000 ms", 5},
    {"RadioButton500", ComponentKind::RadioButton, 32, 248, 65, 17, "500 ms", 6},
    {"RadioButtonNone", ComponentKind::RadioButton, 112, 248, 65, 17, "None", 7},
    {"bthRight", ComponentKind::PushButton, 576, 288, 25, 25, "->", 8},
    {"btnOk", ComponentKind::PushButton, 560, 320, 25, 25, "ok", 9},
    {"btnLeft", ComponentKind::PushButton, 544, 288, 25, 25, "<-", 10},
    {"btnEsc", ComponentKind::PushButton, 560, 256, 25, 25, "Esc", 11},
    {"btnhelpabout", ComponentKind::PushButton, 536, 119, 81, 26, "Help + About", 12},
}};

constexpr std::array<Component, 1> kHelpAboutComponents{{
    {"Memo1", ComponentKind::Memo, 8, 8, 761, 457, "", 0},
}};

// The help window's text, one entry a line (UTF-8: the quotation marks around the button's
// name are typographic).
constexpr std::array<std::string_view, 16> kHelpAboutLines{{
    "Usage:",
    "------",
    "1. Disconnect a power supply from the board.",
    "2. Connect the board to the computer by USB cable.",
    "3. Connect the board to the power supply.",
    "4. If windows ask for the installation of an appropriate driver, use a driver",
    "supplied from Orvane, Portavio.",
    "5. Run Glimtrace.exe application of your computer.",
    "6. If the board is not detected automatically, press the button \u201CFind board",
    "on COM port\u201D according to the Figure 4.",
    "",
    "",
    "About:",
    "------",
    "Zelvorin Microsystems Ltd., 27 Sarnevik Row, 40917 Tolvenhagen, Quenvary",
    "software Glimtrace version: 18.6.2008",
}};

// The connection label's own backgrounds: the diagram's bright green and red.
constexpr Rgb kFoundColour = FixedColour(clLime);
constexpr Rgb kNotFoundColour = FixedColour(clRed);

// The component of that name, or nullptr.
template <std::size_t N>
constexpr const Component *FindComponent(const std::array<Component, N> &components,
                                         std::string_view name)
{
    for (const Component &c : components)
        if (c.name == name)
            return &c;
    return nullptr;
}
