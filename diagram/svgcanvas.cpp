/*
 * Turns the board drawing into a standalone SVG document by recording canvas calls as text.
 * BoardSvg stores a shade per LED, lets DrawBoard call the pen, brush and shape methods, which
 * append elements to one growing string, then wraps that string in a header and a closing tag. The
 * current pen, brush, line position and LED are state that later calls read, so the order of calls
 * decides colours and shading.
 */
#include "svgcanvas.h"

#include "drawboard.h"
#include "utf8.h"

#include <algorithm>
#include <cstdio>

namespace
{

// The picture's area: the board's, and a strip to its right for the counts of the right-hand
// column, and one below for the caption.
constexpr int kRightStrip = 30;
// Room for two caption lines: their baselines lie 13 and 27 below the board, which leaves 5 under
// the second.
constexpr int kCaptionStrip = 32;

// Scales each channel towards black, adding a half before the cast cuts off the fraction: 200 at
// shade 0.45 becomes 110. The shade must lie from 0 to 1 for the result to fit the byte.
Rgb Darkened(Rgb c, double shade)
{
    auto d = [shade](std::uint8_t v) {
        return static_cast<std::uint8_t>(static_cast<double>(v) * (1.0 - shade) + 0.5);
    };
    return {d(c.r), d(c.g), d(c.b)};
}

} // namespace

SvgCanvas::SvgCanvas(Rgb face) : m_face(face)
{
    m_pen = ColorToRgb(clBlack, m_face);
    m_brush = ColorToRgb(clWhite, m_face);
}

void SvgCanvas::setPenColor(TColor color)
{
    m_pen = ColorToRgb(color, m_face);
}

void SvgCanvas::setBrushColor(TColor color)
{
    m_brush = ColorToRgb(color, m_face);
}

std::string SvgCanvas::rgb(Rgb c) const
{
    // A hash sign, six hex digits and the closing null fill the eight bytes exactly.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

void SvgCanvas::pixelRun(int x, int y, int length, Rgb c)
{
    m_out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
             std::to_string(length) + "\" height=\"1\" fill=\"" + rgb(c) + "\"/>\n";
}

void SvgCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    // The right and bottom edges are exclusive, as in GDI, so an empty or reversed box draws
    // nothing.
    if (x2 <= x1 || y2 <= y1)
        return;
    // The outline is the box's edge pixels, the inside the rest: two filled rectangles, exact
    // on the pixel grid.
    m_out += "<rect x=\"" + std::to_string(x1) + "\" y=\"" + std::to_string(y1) + "\" width=\"" +
             std::to_string(x2 - x1) + "\" height=\"" + std::to_string(y2 - y1) + "\" fill=\"" +
             rgb(m_pen) + "\"/>\n";
    // A box two pixels wide or high is all outline. From (0, 0) to (10, 6) the pen fills 10 by 6,
    // and the brush covers 8 by 4 of it from (1, 1).
    if (x2 - x1 > 2 && y2 - y1 > 2)
        m_out += "<rect x=\"" + std::to_string(x1 + 1) + "\" y=\"" + std::to_string(y1 + 1) +
                 "\" width=\"" + std::to_string(x2 - x1 - 2) + "\" height=\"" +
                 std::to_string(y2 - y1 - 2) + "\" fill=\"" + rgb(m_brush) + "\"/>\n";
}

void SvgCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    // Shading works on a copy, so the brush keeps its colour for the next shape. With the cap, a
    // shade of 0.85 on the face colour becomes 0.45, and a face of 240 is drawn as 132.
    Rgb fill = m_brush;
    // A crossed-out LED (on the face) is darkened less, so its cross still reads.
    if (m_led >= 0 && m_shade[m_led] > 0)
        fill = Darkened(fill, fill == m_face ? std::min(m_shade[m_led], 0.45) : m_shade[m_led]);
    // The pen's centre line runs through the middle of the box's edge pixels.
    char shape[200];
    // A box from 10 to 20 gives centre 15.0 and radius 4.5, so the default stroke, one unit wide,
    // covers 10 to 11 and 19 to 20.
    std::snprintf(shape, sizeof shape,
                  "<ellipse cx=\"%.1f\" cy=\"%.1f\" rx=\"%.1f\" ry=\"%.1f\" fill=\"%s\" "
                  "stroke=\"%s\"/>\n",
                  (x1 + x2) / 2.0, (y1 + y2) / 2.0, (x2 - x1 - 1) / 2.0, (y2 - y1 - 1) / 2.0,
                  rgb(fill).c_str(), rgb(m_pen).c_str());
    m_out += shape;
}

void SvgCanvas::MoveTo(int x, int y)
{
    m_x = x;
    m_y = y;
}

void SvgCanvas::LineTo(int x, int y)
{
    // The line's own pixels, joined into horizontal runs.
    const std::vector<PixelPoint> pixels = LinePixels({m_x, m_y}, {x, y});
    // A run grows while x rises by one on the same row, so a vertical line, or one whose pixels
    // come right to left, becomes runs of one pixel.
    for (std::size_t i = 0; i < pixels.size();) {
        std::size_t j = i + 1;
        while (j < pixels.size() && pixels[j].y == pixels[i].y &&
               pixels[j].x == pixels[j - 1].x + 1)
            ++j;
        pixelRun(pixels[i].x, pixels[i].y, static_cast<int>(j - i), m_pen);
        i = j;
    }
    m_x = x;
    m_y = y;
}

void SvgCanvas::beginLed(int position, int colour)
{
    // A negative position means no LED: Ellipse shades from index 0 up, so -1 leaves the fill as
    // it is.
    m_led = position >= 0 ? LedFlagIndex(position, colour) : -1;
}

void SvgCanvas::endLed()
{
    m_led = -1;
}

void SvgCanvas::text(int x, int y, const std::string &text, int size)
{
    m_out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
             "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"" + std::to_string(size) +
             "\" fill=\"" + rgb(ColorToRgb(clWindowText, m_face)) + "\">" + MarkupText(text) +
             "</text>\n";
}

double FailureShade(int failures, int detections)
{
    // Also keeps the division below from meeting a zero.
    if (failures <= 0 || detections <= 0)
        return 0;
    // Counts above the total are taken as a full rate, which keeps the shade at 0.85 or less. One
    // failure in 4 gives 0.4375.
    const double rate = failures >= detections ? 1.0 : static_cast<double>(failures) / detections;
    return 0.3 + 0.55 * rate;
}

std::string BoardSvg(bool resultShown, const LedFlags &flags, const BoardRecordCounts &counts,
                     const std::string &caption, const LedFlags *held)
{
    SvgCanvas canvas;
    // The shades must be in place before DrawBoard runs, because Ellipse reads them as it writes
    // each fill.
    for (int ch = 0; ch < kLedChannels; ++ch)
        canvas.setLedShade(ch, FailureShade(counts.failures[ch], counts.detections));
    DrawBoard(canvas, resultShown, resultShown ? flags : AllLedsOn(), kDiagramOriginX,
              kDiagramOriginY, resultShown ? held : nullptr);
    // Each count to the right of its LED group, one line per colour, only where it failed.
    for (int position = 0; position < kLedPositions; ++position) {
        const PixelPoint corner = LedGroupPlace(position, kDiagramOriginX, kDiagramOriginY);
        static const char *const initial[3] = {"r", "g", "b"};
        for (int colour = 0; colour < 3; ++colour) {
            const int failures = counts.failures[LedFlagIndex(position, colour)];
            // The right-hand column's counts go beyond the board's edge and its marks.
            const int x = std::max(corner.x + kLedGroupWidth + 2, kDiagramLeft + kDiagramWidth + 2);
            if (failures > 0)
                canvas.text(x, corner.y + 9 + 12 * colour,
                            initial[colour] + std::to_string(failures), 9);
        }
    }
    // The caption in two lines where it has a break ("\n").
    const std::size_t split = caption.find('\n');
    // Without a break, split is npos and substr takes the whole caption.
    canvas.text(kDiagramLeft + 2, kDiagramTop + kDiagramHeight + 13, caption.substr(0, split), 10);
    if (split != std::string::npos)
        canvas.text(kDiagramLeft + 2, kDiagramTop + kDiagramHeight + 27, caption.substr(split + 1),
                    10);

    const int width = kDiagramWidth + kRightStrip;
    const int height = kDiagramHeight + kCaptionStrip;
    // The viewBox starts at the diagram's own left and top, so the elements keep the window's
    // coordinates unshifted.
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(height) +
                      "\" viewBox=\"" + std::to_string(kDiagramLeft) + " " +
                      std::to_string(kDiagramTop) + " " + std::to_string(width) + " " +
                      std::to_string(height) +
                      "\" shape-rendering=\"crispEdges\">\n"
                      "<title>Kestrola demonstration board</title>\n<desc>" +
                      MarkupText(caption.substr(0, caption.find('\n'))) +
                      (caption.find('\n') == std::string::npos
                           ? std::string()
                           : " " + MarkupText(caption.substr(caption.find('\n') + 1))) +
                      "</desc>\n";
    // The white ground comes before the canvas elements, since SVG paints in document order and it
    // would otherwise cover them.
    svg += "<rect x=\"" + std::to_string(kDiagramLeft) + "\" y=\"" + std::to_string(kDiagramTop) +
           "\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" fill=\"#ffffff\"/>\n";
    return svg + canvas.elements() + "</svg>\n";
}
