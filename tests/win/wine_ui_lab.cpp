// Glimtrace.exe end to end, as a user drives it: under Wine on a virtual X screen (Xvfb), against
// the simulated board on COM3 behind a silent decoy on COM1 and a wrong-answer one on COM2. Clicks
// go to the components' places from the shared layout and keys to the window (xdotool); what the
// window shows is read from screenshots (ImageMagick's import), its label sizes and keyboard focus
// by win_probe.exe under Wine beside it, what reached the board from the simulator. win_probe.exe
// also sends the window the device notifications that Windows would broadcast.
#include <doctest.h>

#include "comport.h"
#include "drawboard.h"
#include "formlayout.h"
#include "simboard.h"
#include "windowcases.h"
#include "windowjudge.h"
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
    // A right click on "diagram" (the middle of its area) or on a component.
    void rightClick(std::string_view target) const
    {
        PixelPoint at = DiagramMiddle();
        if (target != "diagram") {
            const Component *c = FindComponent(kMainFormComponents, target);
            REQUIRE(c);
            at = {c->left + c->width / 2, c->top + c->height / 2};
        }
        xdotool("mousemove " + std::to_string(m_clientX + at.x) + " " +
                std::to_string(m_clientY + at.y) + " sleep 0.1 click 3");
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

// The bytes a board received in one search and what followed it: one "?", or two when its
// answer missed the first wait on a loaded machine (the second chance), then `after`.
bool OneSearchThen(const std::string &received, const std::string &after)
{
    return received == "?" + after || received == "??" + after;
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

// Ends the Wine session of the test's prefix: its server, and with it every Wine process.
void EndWine()
{
    Child stop({"wineserver", "-k"});
    stop.finish();
    Child wait({"wineserver", "-w"});
    wait.finish();
}

// One virtual screen, and one Wine session on it, for all of this program's cases. Wine keeps
// its desktop on the screen its first program was shown on, for as long as its server runs: a
// session left over from a screen that has ended puts the next program's window on no screen at
// all. And a server that ends by itself once its last program has (after a few seconds) can meet
// the next program starting: so it is kept until the cases are done.
class WineDesktop
{
public:
    WineDesktop()
    {
        EndWine();
        Child server({"wineserver", "-p"});
        REQUIRE(server.finish() == 0);
        LetWineDecorate(m_screen.display());
    }
    ~WineDesktop() { EndWine(); }
    WineDesktop(const WineDesktop &) = delete;
    WineDesktop &operator=(const WineDesktop &) = delete;
    const std::string &display() const { return m_screen.display(); }

private:
    VirtualScreen m_screen;
};

WineDesktop &Desktop()
{
    static WineDesktop desktop;
    return desktop;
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

    const WineDesktop &xvfb = Desktop();
    Screen screen(xvfb.display());
    const auto started = Clock::now();
    Child program({Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")}, {"DISPLAY=" + xvfb.display()});
    REQUIRE(WaitFor([&] { return screen.findMainWindow(); }));
    MESSAGE("start-up to the window under Wine: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
            << " ms");

    SUBCASE("the whole story")
    {
        // The search at start-up probed the decoys and found the board on COM3: lime. (If the
        // board's answer missed the first wait on a loaded machine, the silent decoy and the
        // board had the second chance's "?" too, and so had the wrong decoy if its answer missed
        // the first wait: no port answered in time.)
        CHECK(WaitFor([&] { return LabelColour(screen.shot()) == Pixel{0, 255, 0}; }));
        CHECK(WaitFor([&] { return OneSearchThen(silent.receivedLog(), ""); }));
        CHECK(OneSearchThen(wrong.receivedLog(), ""));
        CHECK(OneSearchThen(board.receivedLog(), ""));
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
        CHECK(WaitFor([&] { return OneSearchThen(board.receivedLog(), "Tdasq"); }));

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

    const WineDesktop &xvfb = Desktop();
    Screen screen(xvfb.display());
    Child program({Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")}, {"DISPLAY=" + xvfb.display()});
    REQUIRE(WaitFor([&] { return screen.findMainWindow(); }));
    const auto send = [&](const std::string &event, const std::string &port) {
        return Probe(xvfb.display(), event + " " + port);
    };
    const auto label = [&] { return Text(xvfb.display(), "labelExists"); };
    const auto labelColour = [&] { return LabelColour(screen.shot()); };

    // No board behind COM3: the search at start probed the decoys and found nothing; the silent
    // one got its second chance (the wrong one too, when its answer missed the first wait on a
    // loaded machine), and neither is asked again until it reappears.
    REQUIRE(WaitFor([&] { return labelColour() == Pixel{255, 0, 0}; }));
    CHECK(WaitFor([&] { return silent.receivedLog() == "??"; }));
    CHECK(OneSearchThen(wrong.receivedLog(), ""));
    // Why each port was passed over, for a failure's message.
    const std::string passedOver = Probe(xvfb.display(), "tooltip labelExists");
    CAPTURE(passedOver);

    // The board is plugged in behind COM3, and Windows says so: it is searched once settled,
    // without a click, and only it.
    REQUIRE(board.start(PortLink(kBoardPort)));
    const auto arrived = Clock::now();
    CHECK(send("arrive", "COM3") == "1\n");
    REQUIRE(WaitFor([&] { return !board.receivedLog().empty(); }));
    const auto searched = Clock::now() - arrived;
    MESSAGE("arrival to the search under Wine: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(searched).count() << " ms");
    CHECK(searched >= 1s);
    CHECK(WaitFor([&] { return labelColour() == Pixel{0, 255, 0}; }));
    CHECK(label() == "Board found on COM3");
    CHECK(silent.receivedLog() == "??");
    CHECK(OneSearchThen(wrong.receivedLog(), ""));
    screen.shot("plugged-in");

    // Another port going away changes nothing (the window has handled it once the probe's
    // message returns): the board stays connected and answers a detection.
    send("remove", "COM1");
    CHECK(label() == "Board found on COM3");
    screen.click("RefreshLEDs");
    CHECK(WaitFor([&] { return board.statusReplies() == 1; }));
    CHECK(OneSearchThen(board.receivedLog(), "T"));

    // The board's own port goes away: "Board not found" on red, and nothing sent.
    send("remove", "COM3");
    CHECK(WaitFor([&] { return labelColour() == Pixel{255, 0, 0}; }));
    CHECK(label() == "Board not found");
    screen.shot("unplugged");

    // Back in, beside a decoy that appears with it: both arrivals make one search, the decoy is
    // probed, the decoy that did not appear is not, and the board is found again. On a loaded
    // machine the board's answer may miss the first wait: then the silent decoy and the board
    // both get the second chance's "?", never more.
    const std::size_t boardBefore = board.receivedLog().size();
    const std::size_t silentBefore = silent.receivedLog().size();
    send("arrive", "COM1");
    send("arrive", "com3");
    CHECK(WaitFor([&] { return labelColour() == Pixel{0, 255, 0}; }));
    CHECK(label() == "Board found on COM3");
    const std::string boardAsked = board.receivedLog().substr(boardBefore);
    CHECK((boardAsked == "?" || boardAsked == "??"));
    CHECK(WaitFor([&] { return silent.receivedLog().size() > silentBefore; }));
    const std::string silentAsked = silent.receivedLog().substr(silentBefore);
    CHECK((silentAsked == "?" || silentAsked == "??"));
    CHECK(OneSearchThen(wrong.receivedLog(), ""));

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

// A key's object, which the program made for a screen reader, outlives the window while the
// screen reader keeps it: the program still ends cleanly, and the screen reader gets an error,
// whichever key it keeps and however the window is closed (its Exit button, or Alt+F4).
TEST_CASE("Glimtrace.exe: a screen reader keeps a key's object while the program ends")
{
    struct Held {
        const char *control, *name;
        bool altF4;
    };
    for (const Held &row :
         {Held{"bthRight", "Right key", false}, Held{"btnEsc", "Escape key", true}}) {
        CAPTURE(row.control);
        ClearPortLinks();
        const WineDesktop &xvfb = Desktop();
        Screen screen(xvfb.display());
        Child program({Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")},
                      {"DISPLAY=" + xvfb.display()});
        REQUIRE(WaitFor([&] { return screen.findMainWindow(); }));
        // The search at start-up is over once the label has its colour.
        REQUIRE(WaitFor([&] { return LabelColour(screen.shot()) == Pixel{255, 0, 0}; }));

        const std::string heldFile = Env("GLIMTRACE_UI_SHOTS") + "/held.txt";
        unlink(heldFile.c_str());
        Child reader({"sh", "-c",
                      "DISPLAY=" + xvfb.display() + " '" + Env("GLIMTRACE_WINE") + "' '" +
                          Env("GLIMTRACE_WIN_PROBE") + "' hold " + row.control + " > " + heldFile});
        const auto read = [&] {
            std::ifstream in(heldFile);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            std::erase(text, '\r');
            return text;
        };
        REQUIRE(WaitFor([&] { return read().find("held\n") != std::string::npos; }));

        if (row.altF4) {
            screen.click("Label1"); // the window has the keyboard
            screen.key("alt+F4");
        } else {
            screen.click("Exitapp");
        }
        CHECK(program.finish() == 0);
        CHECK(reader.finish() == 0);
        const std::string heard = read();
        CAPTURE(heard);
        CHECK(heard.starts_with(std::string(row.name) + "\nheld\nafter 8"));
        CHECK(heard.ends_with("released\n"));
    }
}

namespace
{

// The word win_probe reads for each role of the table: the control's class and kind.
std::string KindOf(AccessibleRole role)
{
    switch (role) {
    case AccessibleRole::PushButton:
        return "Button push button";
    case AccessibleRole::Text:
        return "Edit text";
    case AccessibleRole::RadioButton:
        return "Button radio button";
    case AccessibleRole::Grouping:
        return "Button grouping";
    case AccessibleRole::Status:
    case AccessibleRole::Label:
    case AccessibleRole::Graphic:
        return "Static label";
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

SeenRgb Seen(const Pixel &p)
{
    return {p.r, p.g, p.b};
}

std::string WithoutNewline(std::string s)
{
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// What Glimtrace.exe shows of what the step expects.
WindowSeen Look(const WindowExpect &e, const std::string &display, const Screen &screen,
                const SimBoard &board, Child &program, int &exitStatus,
                const std::string &heardFile, const Shot &before)
{
    WindowSeen seen;
    if (e.label)
        seen.label = Text(display, "labelExists");
    if (e.labelTipHas) {
        seen.labelTip = WithoutNewline(Probe(display, "tooltip labelExists"));
        seen.labelDescription = WithoutNewline(Probe(display, "description labelExists"));
    }
    const bool pixels =
        e.labelFound || e.memoOnFace || e.diagram || !e.leds.empty() || e.focusShown;
    const Shot shot = pixels ? screen.shot() : Shot{};
    if (e.labelFound)
        seen.labelColour = Seen(LabelColour(shot));
    if (pixels) {
        const PixelPoint face = FaceSpot(kMainForm.clientHeight);
        seen.face = Seen(shot.at(face.x, face.y));
    }
    if (e.detectionEnabled)
        seen.detectionEnabled = Probe(display, "enabled RefreshLEDs") == "1\n";
    if (e.memo)
        seen.memo = Text(display, "Memo1");
    if (e.memoEditable)
        seen.memoReadOnly = Probe(display, "readonly Memo1") == "1\n";
    if (e.focusShown && e.focus)
        seen.focusPlaceChanged = Changed(before, shot, *e.focus);
    if (e.memoOnFace) {
        const Component *memo = FindComponent(kMainFormComponents, "Memo1");
        seen.memoInside = Seen(shot.at(memo->left + memo->width - 8, memo->top + 8));
    }
    for (const LedLook &led : e.leds) {
        const LedSpots spots = LedSpotsOf(led.position, led.colour);
        seen.leds[{led.position, led.colour}] = {Seen(shot.at(spots.centre.x, spots.centre.y)),
                                                 Seen(shot.at(spots.inside.x, spots.inside.y))};
    }
    if (e.helpShown || e.helpText || e.helpCaretAtStart) {
        const std::string help = Probe(display, "help");
        const std::vector<std::string> lines = Lines(help);
        seen.helpShown = !lines.empty() && lines[0] == "shown";
        const std::size_t textAt = help.find('\n', help.find('\n') + 1);
        seen.helpText = WithoutNewline(textAt == std::string::npos ? "" : help.substr(textAt + 1));
        int from = -1, to = -1;
        if (lines.size() > 1 && std::sscanf(lines[1].c_str(), "%d %d", &from, &to) == 2)
            seen.helpCaret = {from, to - from};
    }
    if (e.diagram) {
        if (DiagramShows(shot, board.flagString()))
            seen.diagram = DiagramState::Result;
        else if (DiagramWaits(shot))
            seen.diagram = DiagramState::Waiting;
    }
    if (e.received)
        seen.received = board.receivedLog();
    if (e.focus)
        seen.focus = Focus(display);
    if (e.rate)
        seen.rate = WithoutNewline(Probe(display, "rate"));
    if (e.exitStatus) {
        if (exitStatus == -1)
            exitStatus = program.finish(0s);
        if (exitStatus != -1)
            seen.exitStatus = exitStatus;
    }
    if (e.portReleased) {
        ComPort other;
        seen.portOpens = OpenComPort(other, board.path().c_str(), 1600, 1600, 2400) == 1;
        CloseComPort(other);
    }
    if (!e.accessible.empty()) {
        seen.spoken.emplace();
        for (const std::string &line : Lines(Probe(display, "accessible"))) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');)
                f.push_back(field);
            f.resize(5);
            (*seen.spoken)[f[0]] = {f[1] + " " + f[2], f[3], f[4]};
        }
    }
    if (e.diagramDescription || e.diagramDescriptionHas)
        seen.diagramDescription = Text(display, "diagram");
    if (e.heard) {
        std::ifstream in(heardFile);
        for (std::string line; std::getline(in, line);) {
            // A Windows program's lines end in CR LF.
            std::erase(line, '\r');
            if (line.starts_with("alert\t"))
                seen.announced.push_back(line.substr(6));
        }
    }
    if (e.menuOpen)
        seen.menuOpen = Probe(display, "menu") == "open\n";
    if (e.dialog) {
        const std::string dialog = WithoutNewline(Probe(display, "dialog"));
        seen.dialog = dialog == "-" ? "" : dialog;
    }
    if (!e.clipboard.empty())
        seen.clipboard = Probe(display, "clipboard");
    return seen;
}

} // namespace

// The main window's table of cases (tests/common/windowcases.h), which the Qt window answers too:
// each row a fresh Glimtrace.exe, driven by clicks and keys on the virtual screen, judged by the
// table's own rule (tests/common/windowjudge.h).
TEST_CASE("Glimtrace.exe: the window's table of cases")
{
    const std::string &display = Desktop().display();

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
            if (c.flicker >= 0) {
                faults.flicker[c.flicker] = 3;
                faults.flickerSeed = kFlickerSeed;
            }
            SimBoard board(faults);
            REQUIRE(silent.start(PortLink(1)));
            REQUIRE(wrong.start(PortLink(2)));
            if (c.board)
                REQUIRE(board.start(PortLink(kBoardPort)));

            Screen screen(display);
            Child program({Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")},
                          {"DISPLAY=" + display});
            REQUIRE(WaitFor([&] { return screen.findMainWindow(); }));
            // The search at start-up is over once the label has its colour.
            REQUIRE(WaitFor([&] {
                const Pixel p = LabelColour(screen.shot());
                return p == Pixel{0, 255, 0} || p == Pixel{255, 0, 0};
            }));
            int exitStatus = -1;
            const std::string heardFile = Env("GLIMTRACE_UI_SHOTS") + "/heard.txt";
            std::string help;
            for (std::size_t i = 0; i < kHelpAboutLines.size(); ++i)
                help += (i ? "\n" : "") + std::string(kHelpAboutLines[i]);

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
                const Shot before = e.focusShown ? screen.shot() : Shot{};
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
                    case WindowAct::RightClick:
                        screen.rightClick(step.target);
                        break;
                    case WindowAct::Key:
                        // Keys go where the focus is once the window that is to take them has
                        // it: a window just opened may not have it yet on a loaded machine.
                        CHECK(WaitFor([&] { return Probe(display, "keys") == "1\n"; }));
                        screen.key(step.target);
                        break;
                    case WindowAct::Type:
                        CHECK(WaitFor([&] { return Probe(display, "keys") == "1\n"; }));
                        screen.xdotool("type --delay 50 '" + step.text + "'");
                        break;
                    case WindowAct::Tick:
                        Probe(display, "tick");
                        break;
                    case WindowAct::BoardAnswer: {
                        SimFaults f = board.faults();
                        f.truncateTo = step.target == "short" ? 40 : step.target == "none" ? 0 : -1;
                        f.replyDelay = std::chrono::milliseconds(step.target == "late" ? 3000 : 0);
                        board.setFaults(f);
                        break;
                    }
                    case WindowAct::BoardChannel:
                        board.setChannelFailed(std::stoi(step.target), step.text == "failed");
                        break;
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

                StepMeter meter;
                meter.begin(repliesAtStart);
                const auto stepStart = Clock::now();
                WindowVerdict verdict;
                WaitFor([&] {
                    WindowSeen seen =
                        Look(e, display, screen, board, program, exitStatus, heardFile, before);
                    seen.stepMs = (Clock::now() - stepStart) / 1ms;
                    seen.replies = board.statusReplies();
                    seen.repliesAtStep = repliesAtStart;
                    seen.repliesWhileActing = repliesWhileActing;
                    WindowContext context{board.flagString(), help,
                                          c.flicker >= 0 ? board.flickered(c.flicker) : 0};
                    verdict = Judge(e, seen, context, meter, KindOf);
                    return verdict.settled();
                });
                CHECK_MESSAGE(verdict.notYet.empty(), verdict.text());
                CHECK_MESSAGE(verdict.failed.empty(), verdict.text());
                if (!verdict.notYet.empty() || !verdict.failed.empty()) {
                    exitStatus = -2; // the program is ended, not closed
                    break;
                }
            }
            if (exitStatus == -1) {
                // Rows that do not end the program: its exit as the last step.
                screen.click("Exitapp");
                CHECK(program.finish() == 0);
            }
            std::fprintf(stderr, "%s: %lld ms\n", c.name.c_str(),
                         static_cast<long long>((Clock::now() - rowStart) / 1ms));
        }
    }
}
