// Glimtrace.exe end to end, as a user drives it: under Wine on a virtual X screen (Xvfb), against
// the simulated board on COM3 behind a silent decoy on COM1 and a wrong-answer one on COM2. Clicks
// go to the components' places from the shared layout and keys to the window (xdotool); what the
// window shows is read from screenshots (ImageMagick's import), its label sizes and keyboard focus
// by win_probe.exe under Wine beside it, what reached the board from the simulator. win_probe.exe
// also sends the window the device notifications that Windows would broadcast.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>

#include "comport.h"
#include "drawboard.h"
#include "formlayout.h"
#include "simboard.h"
#include "windowcases.h"
#include "wine_screen.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace winelab;

constexpr int kBoardPort = 3;

// The running program's main window on the virtual screen: clicks and screenshots in client
// coordinates, the layout's own.
class Screen
{
public:
    explicit Screen(std::string display) : m_display(std::move(display)) {}

    std::string xdotool(const std::string &args) const
    {
        return Output("DISPLAY=" + m_display + " xdotool " + args + " 2>/dev/null");
    }
    std::string windowNamed(std::string_view caption) const
    {
        // xdotool takes a regular expression: the caption's own characters, escaped.
        std::string pattern = "^";
        for (char c : caption) {
            if (std::string_view("+.()[]*?^$|").find(c) != std::string_view::npos)
                pattern += '\\';
            pattern += c;
        }
        std::istringstream ids(xdotool("search --onlyvisible --name '" + pattern + "$'"));
        std::string id;
        ids >> id;
        return id;
    }
    // Finds the main window and where its client area starts: Wine draws the frame itself (no
    // window manager), so the frame's borders are what the X window has beyond the client size.
    bool findMainWindow()
    {
        m_window = windowNamed(kMainForm.caption);
        if (m_window.empty())
            return false;
        const auto [x, y, w, h] = WindowGeometry(m_display, m_window);
        const int border = (w - kMainForm.clientWidth) / 2;
        m_frameX = x;
        m_frameY = y;
        m_clientX = x + border;
        m_clientY = y + h - kMainForm.clientHeight - border;
        return w >= kMainForm.clientWidth && h > kMainForm.clientHeight;
    }
    int frameX() const { return m_frameX; }
    int frameY() const { return m_frameY; }

    void click(std::string_view component, int times = 1, int delayMs = 0) const
    {
        const Component *c = FindComponent(kMainFormComponents, component);
        REQUIRE(c);
        // A moment between moving and pressing, as a hand takes: a loaded Wine may not yet have
        // followed the pointer onto a window it has just shown.
        xdotool("mousemove " + std::to_string(m_clientX + c->left + c->width / 2) + " " +
                std::to_string(m_clientY + c->top + c->height / 2) + " sleep 0.1 click --repeat " +
                std::to_string(times) + " --delay " + std::to_string(delayMs) + " 1");
    }
    void key(const std::string &keys) const { xdotool("key " + keys); }

    // The client area now; also saved as PNG under `name` in the screenshot folder, if given.
    Shot shot(const std::string &name = {}) const
    {
        return Screenshot(m_display, m_clientX, m_clientY, kMainForm.clientWidth,
                          kMainForm.clientHeight, name);
    }
    // The whole screen, for a picture of both windows.
    void shootScreen(const std::string &name) const
    {
        if (const char *folder = std::getenv("GLIMTRACE_UI_SHOTS"))
            Output("DISPLAY=" + m_display + " import -window root " + folder + "/" + name + ".png");
    }

private:
    std::string m_display;
    std::string m_window;
    int m_frameX = 0, m_frameY = 0, m_clientX = 0, m_clientY = 0;
};

std::string PortLink(int n)
{
    return Env("GLIMTRACE_WINE_PORTS") + "/port" + std::to_string(n);
}

// No device behind any COM number: the links a simulator left are removed.
void ClearPortLinks()
{
    for (int n = 1; n <= 32; ++n)
        if (SimBoard::LinkPathUsable(PortLink(n)))
            unlink(PortLink(n).c_str());
}

// What win_probe.exe, run under Wine beside the program, reads from its main window.
std::string Probe(const std::string &display, const std::string &what)
{
    std::string out = Output("DISPLAY=" + display + " '" + Env("GLIMTRACE_WINE") + "' '" +
                             Env("GLIMTRACE_WIN_PROBE") + "' " + what + " 2>/dev/null");
    std::erase(out, '\r');
    return out;
}

// What a control shows, by its name in the layout.
std::string Text(const std::string &display, const std::string &name)
{
    std::string text = Probe(display, "text " + name);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The control with the keyboard focus, by its name in the layout.
std::string Focus(const std::string &display)
{
    std::string name = Probe(display, "focus");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// How many pixels of the component's place differ between two shots.
int Changed(const Shot &before, const Shot &after, std::string_view component)
{
    const Component *c = FindComponent(kMainFormComponents, component);
    int n = 0;
    for (int y = c->top; y < c->top + c->height; ++y)
        for (int x = c->left; x < c->left + c->width; ++x)
            n += !(before.at(x, y) == after.at(x, y));
    return n;
}

Pixel LabelColour(const Shot &s)
{
    const Component *label = FindComponent(kMainFormComponents, "labelExists");
    // Its left edge, beside the first letter.
    return s.at(label->left, label->top + label->height / 2);
}

// A point inside LED (position, colour)'s circle that no cross line touches: its fill when lit,
// the face when crossed out.
Pixel LedInside(const Shot &s, int position, int colour)
{
    const PixelPoint corner = LedGroupPlace(position, kDiagramOriginX, kDiagramOriginY);
    const int x = corner.x + (colour == 0 ? 10 : colour == 1 ? 0 : 20);
    const int y = corner.y + (colour == 0 ? 0 : 17);
    return s.at(x + 10, y + 4);
}

// The centre of LED (position, colour)'s circle, where its cross lines meet.
PixelPoint LedCentre(int position, int colour)
{
    const PixelPoint corner = LedGroupPlace(position, kDiagramOriginX, kDiagramOriginY);
    return {corner.x +
                (colour == 0   ? 10
                 : colour == 1 ? 0
                               : 20) +
                10,
            corner.y + (colour == 0 ? 0 : 17) + 10};
}

// True when the diagram shows the result of `flags` ('1' good) in the bright shades.
bool DiagramShows(const Shot &s, const std::string &flags)
{
    const Pixel bright[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int position = 0; position < 16; ++position) {
        for (int colour = 0; colour < 3; ++colour) {
            const bool good = flags[LedFlagIndex(position, colour)] == '1';
            const Pixel p = LedInside(s, position, colour);
            if (good != (p == bright[colour]))
                return false;
        }
    }
    return true;
}

// Windows that Wine decorates itself: the virtual screen has no window manager to give them a
// caption and a close box. The first program on the desktop runs on the virtual screen.
void LetWineDecorate(const std::string &display)
{
    Child settings({Env("GLIMTRACE_WINE"), "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                    "Managed", "/d", "N", "/f"},
                   {"DISPLAY=" + display});
    REQUIRE(settings.finish() == 0);
}

} // namespace

TEST_CASE(
    "Glimtrace.exe: found on COM3 behind decoys, detection, keys, 500 ms, help, hang-up, exit")
{
    ClearPortLinks();
    SimBoard silent({}, SimPersonality::Silent);
    SimBoard wrong({}, SimPersonality::WrongAnswer);
    SimFaults faults;
    faults.failedChannels = {0, 9, 17, 26, 47};
    SimBoard board(faults);
    REQUIRE(silent.start(PortLink(1)));
    REQUIRE(wrong.start(PortLink(2)));
    REQUIRE(board.start(PortLink(kBoardPort)));

    VirtualScreen xvfb;
    Screen screen(xvfb.display());
    LetWineDecorate(xvfb.display());
    const auto started = Clock::now();
    Child program({Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")}, {"DISPLAY=" + xvfb.display()});
    REQUIRE(WaitFor([&] { return screen.findMainWindow(); }));
    MESSAGE("start-up to the window under Wine: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
            << " ms");

    SUBCASE("the whole story")
    {
        // The search at start-up probed the decoys and found the board on COM3: lime.
        CHECK(silent.receivedLog() == "?");
        CHECK(wrong.receivedLog() == "?");
        CHECK(board.receivedLog() == "?");
        CHECK(WaitFor([&] { return LabelColour(screen.shot()) == Pixel{0, 255, 0}; }));
        // The window is where its description puts it (it fits the screen).
        CHECK(screen.frameX() == kMainForm.left);
        CHECK(screen.frameY() == kMainForm.top);
        screen.shot("found-on-com3");

        // The labels size themselves to their text: in "MS Sans Serif" 8 points (the prefix has
        // fonts-wine) the left-hand ones measure the layout's sizes, and the connection label has
        // grown from the layout's width to "Board found on COM3".
        const std::string labels = Probe(xvfb.display(), "labels");
        MESSAGE("label sizes under Wine:\n" << labels);
        std::map<std::string, std::pair<int, int>> measured;
        std::istringstream sizes(labels);
        for (std::string name; sizes >> name;)
            sizes >> measured[name].first >> measured[name].second;
        for (const char *name : {"Label1", "Label2", "Label3", "Label4", "Label5"}) {
            const Component *c = FindComponent(kMainFormComponents, name);
            CAPTURE(name);
            CHECK(measured[name].first == c->width);
            CHECK(measured[name].second == c->height);
        }
        CHECK(measured["labelExists"].first >
              FindComponent(kMainFormComponents, "labelExists")->width);

        screen.click("RefreshLEDs");
        REQUIRE(WaitFor([&] { return board.statusReplies() == 1; }));
        const std::string flags = board.flagString();
        CHECK(WaitFor([&] { return DiagramShows(screen.shot(), flags); }));
        screen.shot("detection");

        for (const char *key : {"bthRight", "btnLeft", "btnOk", "btnEsc"})
            screen.click(key);
        CHECK(WaitFor([&] { return board.receivedLog() == "?Tdasq"; }));

        // 500 ms: a detection every half second, each waiting 100 ms.
        screen.click("RadioButton500");
        REQUIRE(WaitFor([&] { return board.statusReplies() >= 2; }));
        const int first = board.statusReplies();
        const auto from = Clock::now();
        REQUIRE(WaitFor([&] { return board.statusReplies() >= first + 4; }));
        const auto each =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from) / 4;
        MESSAGE("one detection every " << each.count() << " ms at the 500 ms rate");
        CHECK(each >= 400ms);
        CHECK(each < 900ms);

        // The help window opens modally; detections go on behind it.
        screen.click("btnhelpabout");
        REQUIRE(WaitFor([&] { return !screen.windowNamed(kHelpAboutForm.caption).empty(); }));
        const int beforeHelp = board.statusReplies();
        CHECK(WaitFor([&] { return board.statusReplies() >= beforeHelp + 2; }));
        screen.shootScreen("help-open");
        // The main window takes no clicks meanwhile: a key button sends nothing.
        screen.click("btnOk");
        screen.key("alt+F4");
        CHECK(WaitFor([&] { return screen.windowNamed(kHelpAboutForm.caption).empty(); }));
        CHECK(board.receivedLog().find('s', 6) == std::string::npos);

        // The board hangs up: the next detection finds it gone, and the label turns red.
        board.hangUp();
        CHECK(WaitFor([&] { return LabelColour(screen.shot()) == Pixel{255, 0, 0}; }));
        screen.shot("board-gone");

        screen.click("Exitapp");
        CHECK(program.finish() == 0);
    }

    SUBCASE("the keyboard, as the dialog manager gives it")
    {
        // The search is over (lime) and the first button has the focus.
        REQUIRE(WaitFor([&] { return LabelColour(screen.shot()) == Pixel{0, 255, 0}; }));
        REQUIRE(WaitFor([&] { return Focus(xvfb.display()) == "findBoard"; }));
        // Each key moves the focus to the next control in the tab order, or back; the window
        // shows it on the control (its focus rectangle, a push button's default frame). The
        // frame around the rate buttons takes no focus; Tab enters them on the selected one
        // (None, from the start), and Enter clicks the focused button.
        const struct {
            const char *key;
            const char *focus;
        } steps[] = {{"Tab", "Memo1"},         {"Tab", "RefreshLEDs"},
                     {"Tab", "Exitapp"},       {"Tab", "RadioButtonNone"},
                     {"Tab", "bthRight"},      {"shift+Tab", "RadioButtonNone"},
                     {"shift+Tab", "Exitapp"}, {"shift+Tab", "RefreshLEDs"}};
        for (const auto &step : steps) {
            CAPTURE(step.key);
            CAPTURE(step.focus);
            const Shot before = screen.shot();
            screen.key(step.key);
            CHECK(WaitFor([&] { return Focus(xvfb.display()) == step.focus; }));
            CHECK(WaitFor([&] { return Changed(before, screen.shot(), step.focus) > 0; }));
        }
        REQUIRE(board.receivedLog() == "?");
        screen.key("Return");
        CHECK(WaitFor([&] { return board.statusReplies() == 1; }));
        CHECK(board.receivedLog() == "?T");
        screen.click("Exitapp");
        CHECK(program.finish() == 0);
    }
}

// Windows broadcasts WM_DEVICECHANGE to top-level windows when a serial port arrives or goes; it
// does not for Wine's ports, so win_probe sends the window the same message Windows would.
TEST_CASE("Glimtrace.exe: plug and play through Windows' device notifications")
{
    ClearPortLinks();
    SimBoard silent({}, SimPersonality::Silent);
    SimBoard wrong({}, SimPersonality::WrongAnswer);
    SimBoard board;
    REQUIRE(silent.start(PortLink(1)));
    REQUIRE(wrong.start(PortLink(2)));

    VirtualScreen xvfb;
    Screen screen(xvfb.display());
    LetWineDecorate(xvfb.display());
    Child program({Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")}, {"DISPLAY=" + xvfb.display()});
    REQUIRE(WaitFor([&] { return screen.findMainWindow(); }));
    const auto send = [&](const std::string &event, const std::string &port) {
        return Probe(xvfb.display(), event + " " + port);
    };
    const auto label = [&] { return Text(xvfb.display(), "labelExists"); };
    const auto labelColour = [&] { return LabelColour(screen.shot()); };

    // No board behind COM3: the search at start probed the decoys and found nothing; the silent
    // one got its second chance.
    REQUIRE(WaitFor([&] { return labelColour() == Pixel{255, 0, 0}; }));
    CHECK(WaitFor([&] { return silent.receivedLog() == "??"; }));
    CHECK(wrong.receivedLog() == "?");

    // The board is plugged in behind COM3, and Windows says so: it is searched once settled,
    // without a click, and only it.
    REQUIRE(board.start(PortLink(kBoardPort)));
    const auto arrived = Clock::now();
    CHECK(send("arrive", "COM3") == "1\n");
    REQUIRE(WaitFor([&] { return board.receivedLog() == "?"; }));
    const auto searched = Clock::now() - arrived;
    MESSAGE("arrival to the search under Wine: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(searched).count() << " ms");
    CHECK(searched >= 1s);
    CHECK(WaitFor([&] { return labelColour() == Pixel{0, 255, 0}; }));
    CHECK(label() == "Board found on COM3");
    CHECK(silent.receivedLog() == "??");
    CHECK(wrong.receivedLog() == "?");
    screen.shot("plugged-in");

    // Another port going away changes nothing (the window has handled it once the probe's
    // message returns): the board stays connected and answers a detection.
    send("remove", "COM1");
    CHECK(label() == "Board found on COM3");
    screen.click("RefreshLEDs");
    CHECK(WaitFor([&] { return board.statusReplies() == 1; }));
    CHECK(board.receivedLog() == "?T");

    // The board's own port goes away: "Board not found" on red, and nothing sent.
    send("remove", "COM3");
    CHECK(WaitFor([&] { return labelColour() == Pixel{255, 0, 0}; }));
    CHECK(label() == "Board not found");
    screen.shot("unplugged");

    // Back in, beside a decoy that appears with it: both arrivals make one search, the decoy is
    // probed once, the decoy that did not appear is not, and the board is found again.
    send("arrive", "COM1");
    send("arrive", "com3");
    CHECK(WaitFor([&] { return labelColour() == Pixel{0, 255, 0}; }));
    CHECK(label() == "Board found on COM3");
    CHECK(board.receivedLog() == "?T?");
    CHECK(WaitFor([&] { return silent.receivedLog() == "???"; }));
    CHECK(wrong.receivedLog() == "?");

    // Plugged in again with its firmware not ready: every "?" is answered 30 ms late, after the
    // first 10 ms wait. The second chance finds it, with no more than two "?".
    send("remove", "COM3");
    CHECK(WaitFor([&] { return labelColour() == Pixel{255, 0, 0}; }));
    SimFaults late;
    late.probeDelay = 30ms;
    board.setFaults(late);
    const std::size_t before = board.receivedLog().size();
    send("arrive", "COM3");
    CHECK(WaitFor([&] { return labelColour() == Pixel{0, 255, 0}; }));
    CHECK(label() == "Board found on COM3");
    const std::string asked = board.receivedLog().substr(before);
    CHECK((asked == "?" || asked == "??"));

    screen.click("Exitapp");
    CHECK(program.finish() == 0);
}

namespace
{

std::string Expand(std::string text, const std::string &flags)
{
    auto replace = [&](const std::string &what, const std::string &with) {
        for (std::size_t at; (at = text.find(what)) != std::string::npos;)
            text.replace(at, what.size(), with);
    };
    replace(kReplyMemo, "START" + flags + "\n0\n");
    std::string help;
    for (std::size_t i = 0; i < kHelpAboutLines.size(); ++i)
        help += (i ? "\n" : "") + std::string(kHelpAboutLines[i]);
    replace(kHelpText, help);
    return text;
}

// The class and kind win_probe reads for each role of the table.
std::string KindOf(AccessibleRole role)
{
    switch (role) {
    case AccessibleRole::PushButton:
        return "Button\tpush button";
    case AccessibleRole::Text:
        return "Edit\ttext";
    case AccessibleRole::RadioButton:
        return "Button\tradio button";
    case AccessibleRole::Grouping:
        return "Button\tgrouping";
    case AccessibleRole::Status:
    case AccessibleRole::Label:
    case AccessibleRole::Graphic:
        return "Static\tlabel";
    }
    return {};
}

bool DiagramWaits(const Shot &s)
{
    const Pixel bright[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int position = 0; position < 16; ++position)
        for (int colour = 0; colour < 3; ++colour)
            if (LedInside(s, position, colour) == bright[colour])
                return false;
    return true;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// The main window's table of cases (tests/common/windowcases.h), which the Qt window answers too:
// each row a fresh Glimtrace.exe, driven by clicks and keys on the virtual screen.
TEST_CASE("Glimtrace.exe: the window's table of cases")
{
    VirtualScreen xvfb;
    const std::string &display = xvfb.display();
    LetWineDecorate(display);

    const std::vector<WindowCase> cases = WindowCases();
    for (const WindowCase &c : cases) {
        SUBCASE(c.name.c_str())
        {
            const auto rowStart = Clock::now();
            ClearPortLinks();
            SimBoard silent({}, SimPersonality::Silent);
            SimBoard wrong({}, SimPersonality::WrongAnswer);
            SimFaults faults;
            faults.failedChannels = c.failed;
            SimBoard board(faults);
            REQUIRE(silent.start(PortLink(1)));
            REQUIRE(wrong.start(PortLink(2)));
            if (c.board)
                REQUIRE(board.start(PortLink(kBoardPort)));

            Screen screen(display);
            const auto start = [&] {
                return std::make_unique<Child>(
                    std::vector<std::string>{Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")},
                    std::vector<std::string>{"DISPLAY=" + display});
            };
            auto program = start();
            // Wine, right after the previous row's program was ended, has been seen once not to
            // bring a new window up at all: that is Wine's start, not the window under test, so
            // the program is started once more before the row counts as failed.
            if (!WaitFor([&] { return screen.findMainWindow(); })) {
                MESSAGE("no window within the deadline; starting Glimtrace.exe once more");
                program.reset();
                program = start();
            }
            REQUIRE(WaitFor([&] { return screen.findMainWindow(); }));
            // The search at start-up is over once the label has its colour.
            REQUIRE(WaitFor([&] {
                const Pixel p = LabelColour(screen.shot());
                return p == Pixel{0, 255, 0} || p == Pixel{255, 0, 0};
            }));
            int exitStatus = -1;
            int quietCount = 0;
            const std::string heardFile = Env("GLIMTRACE_UI_SHOTS") + "/heard.txt";

            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                const WindowStep &step = c.steps[i];
                const WindowExpect &e = step.then;
                CAPTURE(i + 1);
                CAPTURE(step.target);
                const int repliesAtStart = board.statusReplies();
                std::unique_ptr<Child> listener;
                if (e.heard) {
                    unlink(heardFile.c_str());
                    listener = std::make_unique<Child>(std::vector<std::string>{
                        "sh", "-c",
                        "DISPLAY=" + display + " '" + Env("GLIMTRACE_WINE") + "' '" +
                            Env("GLIMTRACE_WIN_PROBE") + "' listen 60 > " + heardFile});
                    REQUIRE(WaitFor([&] {
                        std::ifstream in(heardFile);
                        std::string first;
                        return std::getline(in, first) && first.starts_with("ready");
                    }));
                }
                // Repeated clicks in one go, spaced by xdotool itself: a program started for each
                // would space them by the machine's load.
                const bool clicks = step.act == WindowAct::Click && step.repeat > 1;
                if (clicks)
                    screen.click(step.target, step.repeat, step.pauseMs);
                const int repliesWhileActing = board.statusReplies() - repliesAtStart;
                for (int n = 0; n < step.repeat && !clicks; ++n) {
                    if (n > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(step.pauseMs));
                    switch (step.act) {
                    case WindowAct::Look:
                        break;
                    case WindowAct::Click:
                        screen.click(step.target);
                        break;
                    case WindowAct::Key:
                        screen.key(step.target);
                        break;
                    case WindowAct::Type:
                        screen.xdotool("type --delay 50 '" + step.text + "'");
                        break;
                    case WindowAct::Tick:
                        Probe(display, "tick");
                        break;
                    case WindowAct::BoardAnswer: {
                        SimFaults f = board.faults();
                        f.truncateTo = step.target == "short" ? 40 : step.target == "none" ? 0 : -1;
                        board.setFaults(f);
                        break;
                    }
                    case WindowAct::PullBoard:
                        // The port hangs up, and Windows tells the window its port went away.
                        board.hangUp();
                        Probe(display, "remove COM3");
                        break;
                    case WindowAct::CloseHelp:
                    case WindowAct::CloseWindow:
                        screen.key("alt+F4");
                        break;
                    }
                }

                const std::string flags = board.flagString();
                std::vector<Clock::time_point> replyTimes;
                int lastReplies = repliesAtStart;
                const auto stepStart = Clock::now();
                std::string why;
                // What is not (yet) as expected; empty when everything is.
                auto pending = [&]() -> std::string {
                    std::ostringstream not_;
                    if (e.label && Text(display, "labelExists") != *e.label)
                        not_ << "label \"" << Text(display, "labelExists") << "\"; ";
                    if (e.labelFound) {
                        const Pixel p = LabelColour(screen.shot());
                        if (p != (*e.labelFound ? Pixel{0, 255, 0} : Pixel{255, 0, 0}))
                            not_ << "label colour " << p.r << "," << p.g << "," << p.b << "; ";
                    }
                    if (e.detectionEnabled && Probe(display, "enabled RefreshLEDs") !=
                                                  (*e.detectionEnabled ? "1\n" : "0\n"))
                        not_ << "detection enabled " << !*e.detectionEnabled << "; ";
                    if (e.memo && Text(display, "Memo1") != Expand(*e.memo, flags))
                        not_ << "memo \"" << Text(display, "Memo1") << "\"; ";
                    if (e.memoEditable &&
                        Probe(display, "readonly Memo1") != (*e.memoEditable ? "0\n" : "1\n"))
                        not_ << "memo read-only " << Probe(display, "readonly Memo1") << "; ";
                    if (e.memoOnFace) {
                        const Component *memo = FindComponent(kMainFormComponents, "Memo1");
                        const Shot s = screen.shot();
                        const Pixel inside = s.at(memo->left + memo->width - 8, memo->top + 8);
                        const Pixel face = s.at(8, kMainForm.clientHeight - 8);
                        if ((inside == face) != *e.memoOnFace)
                            not_ << "memo " << toString(inside) << " on a face of "
                                 << toString(face) << "; ";
                    }
                    if (e.helpShown || e.helpText || e.helpCaretAtStart) {
                        const std::string help = Probe(display, "help");
                        const std::vector<std::string> lines = Lines(help);
                        const bool shown = !lines.empty() && lines[0] == "shown";
                        if (e.helpShown && shown != *e.helpShown)
                            not_ << "help shown " << shown << "; ";
                        const std::size_t textAt = help.find('\n', help.find('\n') + 1);
                        std::string text =
                            textAt == std::string::npos ? "" : help.substr(textAt + 1);
                        if (!text.empty() && text.back() == '\n')
                            text.pop_back();
                        if (e.helpText && text != Expand(*e.helpText, flags))
                            not_ << "help text \"" << text.substr(0, 40) << "\"; ";
                        if (e.helpCaretAtStart && (lines.size() < 2 || lines[1] != "0 0"))
                            not_ << "help selection " << (lines.size() > 1 ? lines[1] : "-")
                                 << "; ";
                    }
                    if (e.diagram) {
                        const Shot s = screen.shot();
                        if (*e.diagram == DiagramState::Result ? !DiagramShows(s, flags)
                                                               : !DiagramWaits(s))
                            not_ << "diagram not "
                                 << (*e.diagram == DiagramState::Result ? "the result" : "waiting")
                                 << "; ";
                    }
                    if (e.received && board.receivedLog() != *e.received)
                        not_ << "board received \"" << board.receivedLog() << "\"; ";
                    if (e.requestsAtLeast &&
                        board.statusReplies() - repliesAtStart < *e.requestsAtLeast)
                        not_ << board.statusReplies() - repliesAtStart << " requests; ";
                    if (e.requestsWhileActing && repliesWhileActing < *e.requestsWhileActing)
                        why += std::to_string(repliesWhileActing) + " requests while clicking; ";
                    if (e.everyMs) {
                        if (board.statusReplies() != lastReplies) {
                            lastReplies = board.statusReplies();
                            replyTimes.push_back(Clock::now());
                        }
                        if (replyTimes.size() < 4) {
                            not_ << replyTimes.size() << " requests timed; ";
                        } else {
                            const auto each = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  replyTimes[3] - replyTimes[0]) /
                                              3;
                            if (each.count() < *e.everyMs * 8 / 10 ||
                                each.count() > *e.everyMs * 18 / 10)
                                why += "a request every " + std::to_string(each.count()) + " ms; ";
                        }
                    }
                    if (e.quiet) {
                        const auto since = Clock::now() - stepStart;
                        if (since < 300ms) {
                            not_ << "settling; ";
                        } else {
                            if (replyTimes.empty()) {
                                replyTimes.push_back(Clock::now());
                                quietCount = board.statusReplies();
                            }
                            if (Clock::now() - replyTimes[0] < 2s)
                                not_ << "quiet for two seconds; ";
                            else if (board.statusReplies() != quietCount)
                                why += "requests after the timer stopped; ";
                        }
                    }
                    if (e.focus && Focus(display) != *e.focus)
                        not_ << "focus on " << Focus(display) << "; ";
                    if (e.exitStatus) {
                        if (exitStatus < 0)
                            exitStatus = program->finish(0s);
                        if (exitStatus != *e.exitStatus)
                            not_ << "exit status " << exitStatus << "; ";
                    }
                    if (e.portReleased) {
                        ComPort other;
                        const bool opens =
                            OpenComPort(other, board.path().c_str(), 1600, 1600, 2400) == 1;
                        CloseComPort(other);
                        if (opens != *e.portReleased)
                            not_ << "port opens " << opens << "; ";
                    }
                    if (!e.accessible.empty() || e.diagramDescription) {
                        std::map<std::string, std::vector<std::string>> read;
                        for (const std::string &line : Lines(Probe(display, "accessible"))) {
                            std::vector<std::string> f;
                            std::istringstream fields(line);
                            for (std::string field; std::getline(fields, field, '\t');)
                                f.push_back(field);
                            f.resize(5);
                            read[f[0]] = f;
                        }
                        for (const AccessibleRow &row : e.accessible) {
                            const std::vector<std::string> &f = read[row.component];
                            if (f.empty() || f[1] + "\t" + f[2] != KindOf(row.role) ||
                                f[3] != row.name || f[4] != row.group)
                                not_ << row.component << " read as "
                                     << (f.empty() ? "-"
                                                   : f[1] + " " + f[2] + " \"" + f[3] + "\" in \"" +
                                                         f[4] + "\"")
                                     << "; ";
                        }
                        if (e.diagramDescription &&
                            Text(display, "diagram") != *e.diagramDescription)
                            not_ << "diagram described \"" << Text(display, "diagram") << "\"; ";
                    }
                    if (e.heard) {
                        std::ifstream in(heardFile);
                        std::string heard((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
                        // A Windows program's lines end in CR LF.
                        std::erase(heard, '\r');
                        if (heard.find("alert\t" + *e.heard + "\n") == std::string::npos)
                            not_ << "heard \"" << heard << "\"; ";
                    }
                    return not_.str();
                };
                std::string notYet;
                WaitFor([&] {
                    notYet = pending();
                    return notYet.empty() || !why.empty();
                });
                CHECK_MESSAGE(notYet.empty(), notYet);
                CHECK_MESSAGE(why.empty(), why);
                if (!notYet.empty() || !why.empty()) {
                    exitStatus = -2; // the program is ended, not closed
                    break;
                }
            }
            if (exitStatus == -1) {
                // Rows that do not end the program: its exit as the last step.
                screen.click("Exitapp");
                CHECK(program->finish() == 0);
            }
            std::fprintf(stderr, "%s: %lld ms\n", c.name.c_str(),
                         static_cast<long long>((Clock::now() - rowStart) / 1ms));
        }
    }
}

TEST_CASE("Glimtrace.exe: the board's record: held failures and the fault log from the keyboard")
{
    ClearPortLinks();
    SimFaults faults;
    faults.failedChannels = {5}; // position 5 red, failed at first
    faults.flicker[20] = 3;      // position 4 blue, one reply in three
    faults.flickerSeed = 5;
    SimBoard board(faults);
    REQUIRE(board.start(PortLink(1)));

    VirtualScreen xvfb;
    Screen screen(xvfb.display());
    LetWineDecorate(xvfb.display());
    Child program({Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")}, {"DISPLAY=" + xvfb.display()});
    REQUIRE(WaitFor([&] { return screen.findMainWindow(); }));
    REQUIRE(WaitFor([&] { return LabelColour(screen.shot()) == Pixel{0, 255, 0}; }));

    // Ten detections; position 5 red is good again after the first.
    const int runs = 10;
    for (int i = 1; i <= runs; ++i) {
        screen.click("RefreshLEDs");
        REQUIRE(WaitFor([&] { return board.statusReplies() == i; }));
        if (i == 1)
            board.setChannelFailed(5, false);
    }
    const int flickered = board.flickered(20);
    MESSAGE("position 4 blue flickered in " << flickered << " of " << runs);
    // The diagram's description (what a screen reader reads) counts what the board sent.
    const std::string described = Text(xvfb.display(), "diagram");
    CAPTURE(described);
    CHECK(described.find("Record: " + std::to_string(runs) +
                         " detections; failed: position 5 red 1 "
                         "time, position 4 blue " +
                         std::to_string(flickered) + " time") != std::string::npos);

    // The diagram's menu from the keyboard, as on any Windows program: Shift+F10, then the
    // item's letter. Hold: position 5 red lit and crossed (black on red), told from a live
    // failure (the face, crossed).
    const PixelPoint red = LedCentre(5, 0);
    CHECK(screen.shot().at(red.x, red.y) == Pixel{255, 0, 0});
    const auto choose = [&](const char *letter) {
        screen.key("shift+F10");
        CHECK(WaitFor([&] { return Probe(xvfb.display(), "menu") == "open\n"; }));
        screen.key(letter);
        CHECK(WaitFor([&] { return Probe(xvfb.display(), "menu") == "-\n"; }));
    };
    choose("h");
    CHECK(WaitFor([&] {
        const Shot s = screen.shot();
        return s.at(red.x, red.y) == Pixel{0, 0, 0} && LedInside(s, 5, 0) == Pixel{255, 0, 0};
    }));
    screen.shot("held-failure");

    // The fault log, as Copy puts it on the clipboard: position 5 red failed and good again,
    // and position 4 blue's changes, each "failed" row one of the runs where it flickered.
    choose("c");
    const std::string log = Probe(xvfb.display(), "clipboard");
    CHECK(log.rfind("time,board,channel,position,colour,state\n", 0) == 0);
    // Each row names the board: Wine's COM port has no serial number, so its path.
    CHECK(log.find(",\\\\.\\COM") != std::string::npos);
    CHECK(log.find(",5,5,red,failed\n") != std::string::npos);
    CHECK(log.find(",5,5,red,good\n") != std::string::npos);
    std::size_t blueFailed = 0;
    for (std::size_t at = 0; (at = log.find(",20,4,blue,failed\n", at)) != std::string::npos; ++at)
        ++blueFailed;
    CHECK(blueFailed >= 1);
    CHECK(blueFailed <= static_cast<std::size_t>(flickered));

    // Reset: nothing is held any more.
    choose("r");
    CHECK(WaitFor([&] { return screen.shot().at(red.x, red.y) == Pixel{255, 0, 0}; }));

    screen.click("Exitapp");
    CHECK(program.finish() == 0);
}
