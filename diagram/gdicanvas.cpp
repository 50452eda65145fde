/*
 * Carries out the canvas calls on a device context through its stock DC pen and brush, so a change
 * of colour creates no GDI object and leaves none to delete. The constructor saves the state it
 * replaces and the destructor writes it back, so the context must outlive the canvas.
 */
#include "gdicanvas.h"

Rgb SystemButtonFace()
{
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    return {GetRValue(face), GetGValue(face), GetBValue(face)};
}

GdiCanvas::GdiCanvas(HDC dc, Rgb buttonFace)
    : m_dc(dc), m_buttonFace(buttonFace), m_oldPen(SelectObject(dc, GetStockObject(DC_PEN))),
      m_oldBrush(SelectObject(dc, GetStockObject(DC_BRUSH))), m_oldPenColour(GetDCPenColor(dc)),
      m_oldBrushColour(GetDCBrushColor(dc))
{
    // The current point is saved too, since MoveTo and LineTo both move it.
    GetCurrentPositionEx(dc, &m_oldPoint);
    setPenColor(clBlack);
    setBrushColor(clWhite);
}

GdiCanvas::~GdiCanvas()
{
    MoveToEx(m_dc, m_oldPoint.x, m_oldPoint.y, nullptr);
    SetDCPenColor(m_dc, m_oldPenColour);
    SetDCBrushColor(m_dc, m_oldBrushColour);
    SelectObject(m_dc, m_oldBrush);
    SelectObject(m_dc, m_oldPen);
}

COLORREF GdiCanvas::colour(TColor color) const
{
    // Only the button face varies per canvas, fixed at construction.
    const Rgb c = ColorToRgb(color, m_buttonFace);
    return RGB(c.r, c.g, c.b);
}

void GdiCanvas::setPenColor(TColor color)
{
    SetDCPenColor(m_dc, colour(color));
}

void GdiCanvas::setBrushColor(TColor color)
{
    SetDCBrushColor(m_dc, colour(color));
}

void GdiCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    ::Rectangle(m_dc, x1, y1, x2, y2);
}

void GdiCanvas::Ellipse(int x1, int y1, int x2, int y2)
{
    ::Ellipse(m_dc, x1, y1, x2, y2);
}

void GdiCanvas::MoveTo(int x, int y)
{
    MoveToEx(m_dc, x, y, nullptr);
}

void GdiCanvas::LineTo(int x, int y)
{
    ::LineTo(m_dc, x, y);
}
