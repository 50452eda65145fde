#pragma once

// The board diagram as an SVG picture, free of any toolkit: the third canvas beside the QPainter
// and GDI ones. The same shapes at the same pixels, so a report's picture is the window's drawing.
#include "boardprotocol.h"
#include "diagramcanvas.h"

#include <array>
#include <string>

class SvgCanvas : public DiagramCanvas
{
public:
    // `face` is the colour clBtnFace stands for (the picture has no desktop to ask).
    explicit SvgCanvas(Rgb face = {240, 240, 240});

    void setPenColor(TColor color) override;
    void setBrushColor(TColor color) override;
    void Rectangle(int x1, int y1, int x2, int y2) override;
    void Ellipse(int x1, int y1, int x2, int y2) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void beginLed(int position, int colour) override;
    void endLed() override;

    // Each LED's fill darkened by this much (0 none, 1 black): the picture's shading.
    void setLedShade(int channel, double shade) { m_shade[channel] = shade; }

    // The SVG elements drawn so far.
    const std::string &elements() const { return m_out; }
    // Text in the picture (escaped), at (x, y) as its baseline's left end.
    void text(int x, int y, const std::string &text, int size);

private:
    std::string rgb(Rgb c) const;
    void pixelRun(int x, int y, int length, Rgb c);

    Rgb m_face;
    Rgb m_pen{};
    Rgb m_brush{};
    int m_x = 0, m_y = 0;
    int m_led = -1;
    std::array<double, kLedChannels> m_shade{};
    std::string m_out;
};

// What the picture shows besides the diagram: each LED's failures out of how many detections.
struct BoardRecordCounts {
    std::array<int, kLedChannels> failures{};
    int detections = 0;
};

// The board diagram as a whole SVG document: the window's drawing of `flags` (crossed where
// failed, or the waiting form when `resultShown` is false), each LED's fill shaded by its failure
// rate, its failure count beside it, and a caption (two lines where it holds a "\n") saying what
// the counts are out of. `held`, where given: the LEDs drawn as held failures, as the window
// draws them.
std::string BoardSvg(bool resultShown, const LedFlags &flags, const BoardRecordCounts &counts,
                     const std::string &caption, const LedFlags *held = nullptr);

// How much an LED failing `failures` times in `detections` is darkened: nothing when it never
// failed, then from a visible 0.3 (a single failure) to 0.85 (every detection).
double FailureShade(int failures, int detections);
