// Glimtrace.exe at the display scales Windows offers (96, 120, 144 and 192 dpi: 100 % to 200 %),
// under Wine on a virtual X screen, the prefix's LogPixels set to each in turn, against the
// simulated board on COM3. At each scale dpi_probe.exe, under Wine beside the program, reads the
// client size, every control's place and whether its text shows whole on the screen; screenshots
// show the diagram after a detection, which must be the 96-dpi diagram with each device pixel
// taking the colour of the layout pixel it lies in. Last, the window at 96 dpi is told it has
// moved to a monitor of 144 dpi (WM_DPICHANGED) and must look as if it had started there.
#include <doctest.h>

#include "drawboard.h"
#include "formlayout.h"
#include "simboard.h"
#include "wine_screen.h"

#include <map>
#include <set>
#include <sstream>

namespace
{

using namespace winelab;

constexpr int kBoardPort = 3;
constexpr int kLayoutDpi = 96;

// What the program does with a layout length at a scale (Windows' MulDiv, rounding halves up).
int Scaled(int value, int dpi)
{
    return (value * dpi + kLayoutDpi / 2) / kLayoutDpi;
}

// The layout pixel that the centre of device pixel d lies in.
int LayoutPixel(int d, int dpi)
{
    return (2 * d + 1) * kLayoutDpi / (2 * dpi);
}

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const Rect &) const = default;
};

[[maybe_unused]] doctest::String toString(const Rect &r)
{
    return (std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) +
            "x" + std::to_string(r.height))
        .c_str();
}

bool Overlap(const Rect &a, const Rect &b)
{
    return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

bool Inside(const Rect &inner, const Rect &outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

// A component's place at a scale, its edges scaled as the program scales them.
Rect ScaledPlace(const Component &c, int dpi)
{
    const int left = Scaled(c.left, dpi), top = Scaled(c.top, dpi);
    return {left, top, Scaled(c.left + c.width, dpi) - left, Scaled(c.top + c.height, dpi) - top};
}

// What dpi_probe.exe reads from the running window.
struct Layout {
    int clientWidth = 0, clientHeight = 0;
    std::map<std::string, Rect> places;
    std::map<std::string, std::string> fits; // "fits", "clipped" or "-"
};

std::string Probe(const std::string &display, const std::string &what)
{
    std::string out = Output("DISPLAY=" + display + " '" + Env("GLIMTRACE_WINE") + "' '" +
                             Env("GLIMTRACE_DPI_PROBE") + "' " + what + " 2>/dev/null");
    std::erase(out, '\r');
    return out;
}

Layout ReadLayout(const std::string &display, int dpi)
{
    Layout layout;
    std::istringstream in(Probe(display, "layout " + std::to_string(dpi)));
    std::string word;
    in >> word >> layout.clientWidth >> layout.clientHeight;
    for (std::string name; in >> name;) {
        Rect r;
        in >> r.left >> r.top >> r.width >> r.height >> layout.fits[name];
        layout.places[name] = r;
    }
    return layout;
}

// The running program's main window on the virtual screen at one scale.
class Window
{
public:
    Window(std::string display, int dpi) : m_display(std::move(display)), m_dpi(dpi) {}

    // Finds the main window and where its client area of `width` x `height` starts: Wine draws the
    // frame itself (no window manager), so the frame's borders are what the X window has beyond
    // the client size.
    bool find(int width, int height)
    {
        std::istringstream ids(Output("DISPLAY=" + m_display +
                                      " xdotool search --onlyvisible --name '^Kestrola "
                                      "Demonstration, LED Error Detection over USB$' 2>/dev/null"));
        std::string id;
        if (!(ids >> id))
            return false;
        const auto [x, y, w, h] = WindowGeometry(m_display, id);
        const int border = (w - width) / 2;
        m_frameX = x;
        m_frameY = y;
        m_clientX = x + border;
        m_clientY = y + h - height - border;
        m_width = width;
        m_height = height;
        return w >= width && h > height;
    }
    int frameX() const { return m_frameX; }
    int frameY() const { return m_frameY; }

    void click(std::string_view component) const
    {
        const Component *c = FindComponent(kMainFormComponents, component);
        REQUIRE(c);
        const Rect r = ScaledPlace(*c, m_dpi);
        Output("DISPLAY=" + m_display + " xdotool mousemove " +
               std::to_string(m_clientX + r.left + r.width / 2) + " " +
               std::to_string(m_clientY + r.top + r.height / 2) + " click 1");
    }

    // The client area now; also saved as PNG under `name` in the screenshot folder, if given.
    Shot shot(const std::string &name = {}) const
    {
        return Screenshot(m_display, m_clientX, m_clientY, m_width, m_height, name);
    }

    // The device pixel in which the centre of layout pixel (x, y) lies.
    Pixel layoutPixel(const Shot &s, int x, int y) const
    {
        return s.at((2 * x + 1) * m_dpi / (2 * kLayoutDpi), (2 * y + 1) * m_dpi / (2 * kLayoutDpi));
    }

private:
    std::string m_display;
    int m_dpi;
    int m_frameX = 0, m_frameY = 0, m_clientX = 0, m_clientY = 0, m_width = 0, m_height = 0;
};

// The top left corner of LED (position, colour)'s circle box in layout pixels.
PixelPoint LedCorner(int position, int colour)
{
    const PixelPoint corner = LedGroupPlace(position, kDiagramOriginX, kDiagramOriginY);
    return {corner.x + (colour == 0   ? 10
                        : colour == 1 ? 0
                                      : 20),
            corner.y + (colour == 0 ? 0 : 17)};
}

// True when the diagram shows the result of `flags` ('1' good) in the bright shades.
bool DiagramShows(const Window &window, const Shot &s, const std::string &flags)
{
    const Pixel bright[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int position = 0; position < 16; ++position) {
        for (int colour = 0; colour < 3; ++colour) {
            const bool good = flags[LedFlagIndex(position, colour)] == '1';
            const PixelPoint c = LedCorner(position, colour);
            if (good != (window.layoutPixel(s, c.x + 10, c.y + 4) == bright[colour]))
                return false;
        }
    }
    return true;
}

// The layout pixels of the diagram, as GDI draws them at 96 dpi: the board's area and the column
// beyond it that the blue crosses reach.
Rect DiagramArea()
{
    return {kDiagramLeft, kDiagramTop, kDiagramWidth + 1, kDiagramHeight};
}

// The device pixels of one stroke of a crossed-out LED: those whose layout pixel lies on the
// diagonal `onLine` picks in the 96-dpi picture and has the cross's ink there.
template <typename OnLine>
std::vector<std::pair<int, int>> StrokePixels(const Shot &at96, int dpi, PixelPoint corner,
                                              OnLine onLine)
{
    const Pixel ink = at96.at(corner.x + 10, corner.y + 10);
    std::vector<std::pair<int, int>> stroke;
    const int x0 = Scaled(corner.x, dpi) - 2, x1 = Scaled(corner.x + 22, dpi) + 2;
    const int y0 = Scaled(corner.y, dpi) - 2, y1 = Scaled(corner.y + 21, dpi) + 2;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const int lx = LayoutPixel(x, dpi) - corner.x, ly = LayoutPixel(y, dpi) - corner.y;
            if (lx < 0 || lx > 21 || ly < 0 || ly > 20 || !onLine(lx, ly))
                continue;
            if (at96.at(corner.x + lx, corner.y + ly) == ink)
                stroke.emplace_back(x, y);
        }
    }
    return stroke;
}

// How many pieces the pixels make, neighbours being those that share an edge.
int Pieces(const std::vector<std::pair<int, int>> &pixels)
{
    std::set<std::pair<int, int>> left(pixels.begin(), pixels.end());
    int pieces = 0;
    while (!left.empty()) {
        ++pieces;
        std::vector<std::pair<int, int>> todo{*left.begin()};
        left.erase(left.begin());
        while (!todo.empty()) {
            const auto [x, y] = todo.back();
            todo.pop_back();
            for (const auto &next : {std::pair{x + 1, y}, std::pair{x - 1, y}, std::pair{x, y + 1},
                                     std::pair{x, y - 1}}) {
                if (left.erase(next))
                    todo.push_back(next);
            }
        }
    }
    return pieces;
}

void SetLogPixels(const std::string &display, int dpi)
{
    Child set({Env("GLIMTRACE_WINE"), "reg", "add", "HKCU\\Control Panel\\Desktop", "/v",
               "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(dpi), "/f"},
              {"DISPLAY=" + display});
    REQUIRE(set.finish() == 0);
}

// Ends every Wine process of the prefix: the next program starts with the scale just set.
void EndWine()
{
    Child stop({"wineserver", "-k"});
    stop.finish();
    Child wait({"wineserver", "-w"});
    wait.finish();
}

struct Run {
    int dpi;          // the prefix's LogPixels
    int movedTo;      // the scale WM_DPICHANGED then moves the window to, or 0
    const char *shot; // the screenshot's name
};

} // namespace

TEST_CASE("Glimtrace.exe at 96, 120, 144 and 192 dpi, and moved from 96 to 144 dpi")
{
    for (int n = 1; n <= 32; ++n)
        if (SimBoard::LinkPathUsable(Env("GLIMTRACE_WINE_PORTS") + "/port" + std::to_string(n)))
            unlink((Env("GLIMTRACE_WINE_PORTS") + "/port" + std::to_string(n)).c_str());
    SimFaults faults;
    // A crossed LED of each colour, the red one's lines drawn from its other end.
    faults.failedChannels = {0, 9, 17, 26, 47};

    // Large enough for the window at 192 dpi at its described place.
    VirtualScreen xvfb("1920x1200x24");
    Child managed({Env("GLIMTRACE_WINE"), "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                   "Managed", "/d", "N", "/f"},
                  {"DISPLAY=" + xvfb.display()});
    REQUIRE(managed.finish() == 0);

    Shot at96;
    const Run runs[] = {{96, 0, "dpi-96"},
                        {120, 0, "dpi-120"},
                        {144, 0, "dpi-144"},
                        {192, 0, "dpi-192"},
                        {96, 144, "dpi-96-moved-to-144"}};
    for (const Run &run : runs) {
        const int dpi = run.movedTo ? run.movedTo : run.dpi;
        CAPTURE(run.dpi);
        CAPTURE(run.movedTo);
        SimBoard board(faults);
        REQUIRE(board.start(Env("GLIMTRACE_WINE_PORTS") + "/port" + std::to_string(kBoardPort)));
        EndWine();
        SetLogPixels(xvfb.display(), run.dpi);
        MESSAGE("the form's font at "
                << dpi << " dpi: " << Probe(xvfb.display(), "font " + std::to_string(dpi)));

        Child program({Env("GLIMTRACE_WINE"), Env("GLIMTRACE_WIN_GUI")},
                      {"DISPLAY=" + xvfb.display()});
        Window window(xvfb.display(), run.dpi);
        REQUIRE(WaitFor([&] {
            return window.find(Scaled(kMainForm.clientWidth, run.dpi),
                               Scaled(kMainForm.clientHeight, run.dpi));
        }));
        // At its described place, in the scale's pixels (the screen has room for it).
        CHECK(window.frameX() == Scaled(kMainForm.left, run.dpi));
        CHECK(window.frameY() == Scaled(kMainForm.top, run.dpi));
        // Found on COM3 (the connection label's place shows lime). On a loaded machine the
        // board's answer to the search's probe may come later than both of the search's waits
        // (10 ms, then its second chance): the machine's timing, not the window's, and what the
        // window then says ("answered too late ... search again") is right. Glimtrace.exe has no
        // setting for a loaded machine's allowance, so the search is asked again, as a user would.
        const Component *label = FindComponent(kMainFormComponents, "labelExists");
        const auto labelColour = [&] {
            return window.layoutPixel(window.shot(), label->left, label->top + label->height / 2);
        };
        REQUIRE(WaitFor([&] {
            const Pixel p = labelColour();
            return p == Pixel{0, 255, 0} || p == Pixel{255, 0, 0};
        }));
        for (int again = 0; again < 5 && labelColour() == Pixel{255, 0, 0}; ++again) {
            const std::string log = board.receivedLog();
            MESSAGE("not found (the board received \"" << log << "\"); searching again");
            window.click("findBoard");
            REQUIRE(WaitFor([&] { return board.receivedLog().size() > log.size(); }));
            WaitFor([&] { return labelColour() == Pixel{0, 255, 0}; }, 5s);
        }
        const bool found = WaitFor([&] { return labelColour() == Pixel{0, 255, 0}; });
        if (!found)
            window.shot(std::string(run.shot) + "-not-found");
        REQUIRE(found);
        if (run.movedTo) {
            Probe(xvfb.display(), "dpichange " + std::to_string(run.movedTo));
            window = Window(xvfb.display(), run.movedTo);
            REQUIRE(WaitFor([&] {
                return window.find(Scaled(kMainForm.clientWidth, dpi),
                                   Scaled(kMainForm.clientHeight, dpi));
            }));
        }
        window.click("RefreshLEDs");
        REQUIRE(WaitFor([&] { return board.statusReplies() == 1; }));
        const std::string flags = board.flagString();
        CHECK(WaitFor([&] { return DiagramShows(window, window.shot(), flags); }));

        // The client area is the layout's times the scale.
        const Layout layout = ReadLayout(xvfb.display(), dpi);
        MESSAGE("client area at " << dpi << " dpi: " << layout.clientWidth << "x"
                                  << layout.clientHeight);
        CHECK(std::abs(layout.clientWidth - kMainForm.clientWidth * dpi / kLayoutDpi) <= 1);
        CHECK(std::abs(layout.clientHeight - kMainForm.clientHeight * dpi / kLayoutDpi) <= 1);
        REQUIRE(layout.places.size() == kMainFormComponents.size());

        // Each control at its scaled place; the labels, which size themselves to their text, and
        // the logo, to its picture, start there. Every text shows whole.
        std::ostringstream report;
        for (const Component &c : kMainFormComponents) {
            const std::string name(c.name);
            CAPTURE(name);
            const Rect place = layout.places.at(name);
            const Rect scaled = ScaledPlace(c, dpi);
            if (c.kind == ComponentKind::Label || c.kind == ComponentKind::Picture) {
                CHECK(place.left == scaled.left);
                CHECK(place.top == scaled.top);
            } else {
                CHECK(place == scaled);
            }
            CHECK(layout.fits.at(name) != "clipped");
            if (c.kind == ComponentKind::Label)
                report << " " << name << " " << place.width << "x" << place.height << " "
                       << layout.fits.at(name) << ";";
        }
        MESSAGE("labels at " << dpi << " dpi:" << report.str());
        // At 96 dpi nothing moves: the left-hand labels measure the layout's sizes.
        if (dpi == kLayoutDpi) {
            for (const char *name : {"Label1", "Label2", "Label3", "Label4", "Label5"}) {
                const Component *c = FindComponent(kMainFormComponents, name);
                CAPTURE(name);
                CHECK(layout.places.at(name) == Rect{c->left, c->top, c->width, c->height});
            }
        }
        // No control overlaps another; the rate buttons lie within their frame. (Two rate buttons
        // share a row of their empty margins in the layout itself: that one overlap stays.)
        const Rect frame = layout.places.at("RadioGroup1");
        for (const auto &[a, ra] : layout.places) {
            if (a.starts_with("RadioButton"))
                CHECK_MESSAGE(Inside(ra, frame), a << " is outside its frame");
            for (const auto &[b, rb] : layout.places) {
                const Component *ca = FindComponent(kMainFormComponents, a);
                const Component *cb = FindComponent(kMainFormComponents, b);
                const bool inLayout =
                    Overlap(ScaledPlace(*ca, kLayoutDpi), ScaledPlace(*cb, kLayoutDpi));
                if (a < b && !inLayout)
                    CHECK_MESSAGE(!Overlap(ra, rb), a << " overlaps " << b);
            }
        }

        const Shot shot = window.shot(run.shot);
        if (dpi == kLayoutDpi && !run.movedTo)
            at96 = shot;
        REQUIRE(at96.width > 0);
        // The diagram: every device pixel has the colour of the layout pixel it lies in at 96 dpi.
        const Rect area = DiagramArea();
        const auto inArea = [&](int x, int y) {
            const int lx = LayoutPixel(x, dpi), ly = LayoutPixel(y, dpi);
            return lx >= area.left && lx < area.right() && ly >= area.top && ly < area.bottom();
        };
        int differing = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                if (inArea(x, y))
                    differing +=
                        !(shot.at(x, y) == at96.at(LayoutPixel(x, dpi), LayoutPixel(y, dpi)));
        CHECK(differing == 0);
        // Each stroke of every cross is one piece, every pixel of it in the cross's ink.
        for (int channel : faults.failedChannels) {
            const int position = channel / 3, colour = channel % 3;
            CAPTURE(channel);
            const PixelPoint corner = LedCorner(position, colour);
            const Pixel ink = at96.at(corner.x + 10, corner.y + 10);
            const auto falling = [](int x, int y) { return x - y == 0 || x - y == 1; };
            const auto rising = [](int x, int y) { return x + y == 20 || x + y == 21; };
            for (const auto &stroke : {StrokePixels(at96, dpi, corner, falling),
                                       StrokePixels(at96, dpi, corner, rising)}) {
                CHECK(stroke.size() >= static_cast<std::size_t>(20 * dpi / kLayoutDpi));
                CHECK(Pieces(stroke) == 1);
                int inked = 0;
                for (const auto &[x, y] : stroke)
                    inked += shot.at(x, y) == ink;
                CHECK(inked == static_cast<int>(stroke.size()));
            }
        }

        window.click("Exitapp");
        CHECK(program.finish() == 0);
    }
    EndWine();
}
