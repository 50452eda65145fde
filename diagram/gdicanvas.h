#pragma once

// The diagram's canvas on a Windows device context: the real GDI calls, whose pixel rules are the
// ones the diagram was designed with.
#include "diagramcanvas.h"

#include <windows.h>

// The system's button face (COLOR_BTNFACE).
Rgb SystemButtonFace();

// Draws with the device context's own pen and brush (DC_PEN, DC_BRUSH), one pixel wide and solid.
// Puts back the pen, brush and current point it found when it ends.
class GdiCanvas : public DiagramCanvas
{
public:
    // `buttonFace`: the colour clBtnFace stands for.
    explicit GdiCanvas(HDC dc, Rgb buttonFace = SystemButtonFace());
    ~GdiCanvas() override;
    GdiCanvas(const GdiCanvas &) = delete;
    GdiCanvas &operator=(const GdiCanvas &) = delete;

    void setPenColor(TColor color) override;
    void setBrushColor(TColor color) override;
    void Rectangle(int x1, int y1, int x2, int y2) override;
    void Ellipse(int x1, int y1, int x2, int y2) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;

private:
    COLORREF colour(TColor color) const;

    HDC m_dc;
    Rgb m_buttonFace;
    HGDIOBJ m_oldPen;
    HGDIOBJ m_oldBrush;
    POINT m_oldPoint{};
    COLORREF m_oldPenColour;
    COLORREF m_oldBrushColour;
};
